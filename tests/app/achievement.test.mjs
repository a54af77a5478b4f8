// A running game reports an achievement to the launcher's loopback API; the launcher
// window shows the pop-up once per id for the signed-in player.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './lib/launcher.mjs';
import { gameRequest } from './lib/game_api.mjs';

const popupTitles = (app) =>
  app.executeScript(() =>
    Array.from(document.querySelectorAll('#achievement-overlay .achievement-title')).map((el) => el.textContent));

test('POST /achievement to the running launcher shows the pop-up in the window', async () => {
  const app = await launch();
  try {
    await app.waitForBridge();
    // The service starts on its own thread beside the window; give it a moment.
    await app.waitFor(() => gameRequest('GET', '/ping').then((r) => r.status === 200, () => false), 15000);
    assert.deepEqual(await gameRequest('GET', '/ping'), { status: 200, body: '{"ok":true,"launcher":"ORV Launcher"}' });

    assert.deepEqual(await app.invoke('set_auth', { username: 'tester', token: 'tok' }), { ok: true, value: null });
    assert.equal((await gameRequest('GET', '/auth')).body, '{"ok":true,"username":"tester","token":"tok"}');

    const record = JSON.stringify({ id: 'app-1', title: 'Покоритель <b>вершин</b>', desc: 'Из игры' });
    assert.equal((await gameRequest('POST', '/achievement', record)).body, '{"ok":true,"new":true}');
    const shown = await app.waitFor(async () => {
      const titles = await popupTitles(app);
      return titles.length ? titles : null;
    });
    assert.deepEqual(shown, ['Покоритель <b>вершин</b>']);

    // The same id again is already earned: no second pop-up. Events reach the page in
    // order, so once a later new report has arrived, nothing from the repeat can follow.
    await app.executeScript(`window._reports = [];
      hostBridge.listen('achievement', (e) => window._reports.push(JSON.parse(e.payload).id));`);
    assert.equal((await gameRequest('POST', '/achievement', record)).body,
      '{"ok":true,"new":false,"reason":"already_earned"}');
    const later = JSON.stringify({ id: 'app-2', title: 'Второй шаг' });
    assert.equal((await gameRequest('POST', '/achievement', later)).body, '{"ok":true,"new":true}');
    const reports = await app.waitFor(async () => {
      const ids = await app.executeScript('return window._reports');
      return ids.includes('app-2') ? ids : null;
    });
    assert.deepEqual(reports, ['app-2']);
  } finally {
    await app.stop();
  }
});
