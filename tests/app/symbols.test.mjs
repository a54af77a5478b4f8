// Every symbol the page's mark-up and scripts contain (pictographs, arrows, marks) is
// drawn in the real window with a real glyph, as the fonts of a fresh Debian system
// plus the package's dependencies provide them; and the check itself notices a
// symbol that no installed font has.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { pageSymbolsInPage, showProbesInPage, symbolRenderings } from './lib/glyphs.mjs';

async function probeRenderings(app, symbols) {
  await app.executeScript(showProbesInPage, symbols, 'font-family: var(--font-body); font-size: 24px;');
  return symbolRenderings(app, symbols.map((symbol, k) => ({ selector: `#symbol-probe-${k}`, symbol })));
}

test('every symbol of the page is drawn with a glyph', async () => {
  const app = await launch();
  try {
    await app.waitForBridge();
    // The document's own mark-up and every script file it loads.
    const script = await app.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const files = Array.from(document.scripts).filter((s) => s.src).map((s) => s.src);
      Promise.all(files.map((f) => fetch(f).then((r) => r.text()))).then((texts) => done(texts.join('\\n')), (e) => done(''))`);
    assert.ok(script.includes('function '), 'the page\'s scripts were read');
    const symbols = await app.executeScript(pageSymbolsInPage, script);
    // The page's own marks, among them the ones players see most.
    for (const s of ['🗑', '💾', '🔍', '🏆', '🔒', '🛠', '▶', '✕']) assert.ok(symbols.includes(s), `${s} not found`);
    const missing = (await probeRenderings(app, symbols)).filter((r) => r.drawnLikeMissing).map((r) => r.symbol);
    assert.deepEqual(missing, [], `drawn as empty boxes: ${missing.join(' ')}`);
  } finally {
    await app.stop();
  }
});

test('the check notices symbols that no installed font has', async () => {
  // Fonts limited to DejaVu: it has the arrows and marks but no emoji.
  const home = mkdtempSync(join(tmpdir(), 'orv-app-fonts-'));
  const config = join(home, 'fonts.conf');
  writeFileSync(config, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>${join(home, 'fontconfig-cache')}</cachedir>
</fontconfig>
`);
  const app = await launch({ home, env: { FONTCONFIG_FILE: config } });
  try {
    await app.waitForBridge();
    const results = await probeRenderings(app, ['💾', '🏆', '✕', '▶']);
    assert.deepEqual(results.map((r) => [r.symbol, r.drawnLikeMissing]), [['💾', true], ['🏆', true], ['✕', false], ['▶', false]]);
  } finally {
    await app.stop();
    // A game or the web view's processes may still write there a moment after the launcher is gone.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
