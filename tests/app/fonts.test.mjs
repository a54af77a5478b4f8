// The window draws its text in the bundled Nunito and Rubik, Latin and Cyrillic,
// loaded from the launcher's own files: no outside font service is asked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './lib/launcher.mjs';

test('Nunito and Rubik load from the launcher itself, in Latin and Cyrillic', async () => {
  const app = await launch();
  try {
    await app.waitForBridge();
    const faces = [
      ['900 24px Nunito', 'Orv Launcher'], ['900 24px Nunito', 'Достижение'],
      ['400 15px Rubik', 'Sign in'], ['400 15px Rubik', 'Вход'], ['700 15px Rubik', 'Установить'],
    ];
    const loaded = await app.executeAsyncScript(`const done = arguments[arguments.length - 1];
      Promise.all(arguments[0].map(([font, text]) => document.fonts.load(font, text).then((list) => list.length)))
        .then(done, (e) => done(String(e)));`, faces);
    assert.deepEqual(loaded, faces.map(() => 1), 'each text takes exactly one bundled face');
    const state = await app.executeScript(`return {
      check: arguments[0].map(([font, text]) => document.fonts.check(font, text)),
      body: getComputedStyle(document.body).fontFamily,
      faces: Array.from(document.fonts).filter((f) => f.status === 'loaded').map((f) => f.family.replace(/["']/g, '') + ' ' + f.weight).sort(),
      // Every face's files, as the style sheets name them, resolved where the page
      // would fetch them, and every style sheet's own address.
      sources: Array.from(document.styleSheets).flatMap((sheet) => {
        let rules;
        try { rules = Array.from(sheet.cssRules); } catch (e) { return ['unreadable sheet ' + sheet.href]; }
        return rules.filter((r) => r instanceof CSSFontFaceRule)
          .flatMap((r) => Array.from(r.style.getPropertyValue('src').matchAll(/url\\(["']?([^"')]+)/g)))
          .map((m) => new URL(m[1], sheet.href || location.href).href);
      }),
      sheets: Array.from(document.styleSheets).map((s) => s.href).filter(Boolean),
      scheme: location.protocol,
    }`, faces);
    assert.deepEqual(state.check, faces.map(() => true));
    assert.match(state.body, /^Rubik\b/);
    for (const face of ['Nunito 900', 'Rubik 400', 'Rubik 700']) assert.ok(state.faces.includes(face), `${face} in ${state.faces}`);
    // The faces' files and the style sheets are the launcher's own (and there are some:
    // a check over an empty list would prove nothing).
    assert.ok(state.sources.filter((src) => src.endsWith('.woff2')).length >= 8, `font files: ${state.sources}`);
    assert.deepEqual(state.sources.filter((src) => !src.startsWith(state.scheme)), []);
    assert.ok(state.sheets.length > 0);
    assert.deepEqual(state.sheets.filter((href) => !href.startsWith(state.scheme)), []);
  } finally {
    await app.stop();
  }
});
