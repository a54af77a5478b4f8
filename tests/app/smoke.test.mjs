// The launcher as a whole: window, compiled-in page, bridge, a probe command, closing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, runLauncher } from './lib/launcher.mjs';

let backend;
let backendUrl;

before(async () => {
  backend = createServer((req, res) => {
    res.writeHead(req.url === '/ping' ? 200 : 404, { 'access-control-allow-origin': '*' });
    res.end('pong');
  });
  await new Promise((r) => backend.listen(0, '127.0.0.1', r));
  backendUrl = `http://127.0.0.1:${backend.address().port}`;
});

after(() => backend.close());

test('window, page, bridge and close_window', async () => {
  const app = await launch();
  try {
    await app.waitForBridge();

    const size = await app.executeScript('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(size, [960, 640]);

    const page = await app.executeScript(
      'return { title: document.title, url: location.href, templates: document.querySelectorAll("template[id^=screen-tpl-]").length }');
    assert.equal(page.title, 'Orv Launcher');
    assert.match(page.url, /^orv:\/\/app\/index\.html$/);
    assert.ok(page.templates > 0, 'the screen templates are filled in');

    const served = await app.executeAsyncScript(`const done = arguments[arguments.length - 1];
      Promise.all(['screens/auth.html?t=1', 'no-such-file.js'].map((p) => fetch(p)))
        .then((rs) => done(rs.map((r) => [r.status, r.headers.get('content-type')])), (e) => done(String(e)));`);
    assert.equal(served[0][0], 200);
    assert.match(served[0][1], /^text\/html/);
    assert.equal(served[1][0], 404);

    assert.deepEqual(await app.invoke('ping_server', { url: backendUrl + '/' }), { ok: true, value: true });

    const wrongType = await app.invoke('ping_server', { url: 42 });
    assert.equal(wrongType.ok, false);
    assert.equal(typeof wrongType.error, 'string');
    assert.match(wrongType.error, /ping_server/);
    assert.match(wrongType.error, /`url`/);

    await app.closeWindow();
    assert.equal(await app.waitForExit(), 0);
  } finally {
    await app.stop();
  }
});

test('without a display the launcher reports the failure and exits non-zero', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'orv-app-no-display-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const { code, stderr } = await runLauncher({ env: { HOME: home, PATH: process.env.PATH } });
  assert.notEqual(code, 0);
  assert.match(stderr, /^error running Orv Launcher: .+/m);
});
