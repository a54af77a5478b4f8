// Developer panel in the real window: F12 opens it, the HTML tab shows a stand-alone
// screen source served from the compiled-in assets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';

const F12 = '\uE03C';

test('F12 opens the panel; the HTML tab loads a screen source', async () => {
  const app = await launch();
  try {
    await app.waitForBridge();
    const body = await app.findElement('body');
    await app.sendKeys(body, F12);
    await app.waitFor(() =>
      app.executeScript("return !document.getElementById('kz-panel').classList.contains('hidden')"));
    // Opening on the Config tab loads the configuration first (whether or not a backend answers);
    // let that finish so its log line does not race the file load below.
    await app.waitFor(() =>
      app.executeScript("return document.getElementById('kz-log').textContent.includes('onfig')"), 30000);

    await app.executeScript("document.getElementById('kz-html-file').value = 'screens/code.html'; kzTab('html');");
    await app.waitFor(() =>
      app.executeScript("return document.getElementById('kz-log').textContent === '✓ Загружено: screens/code.html'"), 30000);
    const shown = await app.executeScript("return document.getElementById('kz-html-editor').value");
    const source = readFileSync(join(process.env.ORV_PAGE_DIR, 'screens', 'code.html'), 'utf8');
    assert.equal(shown, source);

    await app.sendKeys(body, F12);
    await app.waitFor(() =>
      app.executeScript("return document.getElementById('kz-panel').classList.contains('hidden')"));
  } finally {
    await app.stop();
  }
});
