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
      origin: location.protocol,
      outside: performance.getEntriesByType('resource')
        .filter((e) => /\\.(woff2?|ttf|otf|css)(\\?|$)/.test(e.name) && !e.name.startsWith(location.protocol))
        .map((e) => e.name),
    }`, faces);
    assert.deepEqual(state.check, faces.map(() => true));
    assert.match(state.body, /^Rubik\b/);
    for (const face of ['Nunito 900', 'Rubik 400', 'Rubik 700']) assert.ok(state.faces.includes(face), `${face} in ${state.faces}`);
    assert.deepEqual(state.outside, []);
    const fontsFromScheme = await app.executeScript(`return performance.getEntriesByType('resource')
      .filter((e) => e.name.endsWith('.woff2')).every((e) => e.name.startsWith(location.protocol))`);
    assert.equal(fontsFromScheme, true);
  } finally {
    await app.stop();
  }
});
