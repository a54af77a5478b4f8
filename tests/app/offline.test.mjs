// Offline play in the real window: a demo game installed while the backend runs is
// there after a restart with the backend down (connection refused), and after one
// with it silent (accepts, never answers): the library shows it ready to run beside the
// catalogue the backend gave before the restart, its dialog opens in launch mode, and
// the game starts. With the backend silent, the click comes right after a probe of it
// is sent, and the game must have started before that probe got its answer: a launch
// that waited for the backend would start after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { installFromDialog, openGameDialog, openLibrary, screenIs } from './lib/journey.mjs';
import { startSilenceableProxy } from './lib/silenceable_proxy.mjs';
import { stepDuringFreshProbe, stepProbeSettledAt, watchProbes } from './lib/probes.mjs';
import { startBackend } from '../support/backend.mjs';

const GAME = { title: 'Star Hopper', folder: 'Star_Hopper' };
const CATALOGUE = ['Dungeon Dash', 'Neon Racer', 'Pixel Farm', 'Sky Tiles', 'Star Hopper'];

// Closes the window the player's way, so that the web view's storage is written out.
async function closeLauncher(app) {
  await app.closeWindow();
  assert.equal(await app.waitForExit(), 0);
  await app.stop();
}

// The library without a backend: the installed game centred and ready to run (its
// cover cannot load, so its card shows the title).
async function openLibraryOffline(app) {
  await app.click(await app.findElement('.titlebar .icon-btn#main'));
  await app.waitFor(() => app.executeScript(`const t = document.getElementById('game-title');
    return currentScreen === 'main' && t && t.textContent === arguments[0] && getComputedStyle(t).opacity === '1'`, GAME.title), 30000);
  return app.executeScript(`return document.querySelector('.game-card[data-slot="2"] .game-status-badge').textContent`);
}

test('an installed game is shown and starts with the backend down, and with it silent', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'orv-app-offline-'));
  const backend = await startBackend();
  const proxy = await startSilenceableProxy(backend.url);
  const env = { ORV_TEST_SERVER_URL: proxy.url };
  let app;
  try {
    app = await launch({ home, env });
    await app.waitForBridge();
    await app.waitFor(screenIs(app, 'auth'), 30000);
    await openLibrary(app, GAME.title);
    await openGameDialog(app);
    const installPath = await app.executeScript('return document.getElementById("mi-path").value');
    assert.equal(installPath, join(home, 'VidAdavevuz', 'Games', GAME.folder));
    await installFromDialog(app, GAME.title);
    const gamesJson = join(home, '.config', 'dud.edodiroridu.duz', 'games.json');
    await app.waitFor(() => existsSync(gamesJson) && Object.values(JSON.parse(readFileSync(gamesJson, 'utf8'))).some((r) => r.title === GAME.title));
    await closeLauncher(app);
    app = null;

    const outages = [
      ['down', () => proxy.refuse()],
      ['silent', () => proxy.silence()],
    ];
    for (const [outage, begin] of outages) {
      await begin();
      app = await launch({ home, env });
      await app.waitForBridge();
      // The start-up screen finds no backend and leads on to sign-in, offline.
      await app.waitFor(() => app.executeScript('return currentScreen === "auth" && _workingOffline === true'), 60000);
      assert.equal(await openLibraryOffline(app), '✓ Игра готова к запуску', outage);
      // The rest of the catalogue is the one the backend gave before the restart, kept by
      // the web view across it, not the built-in titles.
      assert.deepEqual(await app.executeScript('return CONFIG.games.map((g) => g.title).sort()'), CATALOGUE, outage);
      await openGameDialog(app);
      assert.deepEqual(
        await app.executeScript(`const b = document.getElementById('mi-action-btn');
          return [document.getElementById('mi-title').textContent, b.textContent, b.disabled]`),
        [GAME.title, '▶ Запустить', false],
        outage
      );
      const marker = join(installPath, 'launched.txt');
      rmSync(marker, { force: true });
      // From the click as the page gets it to the game's writing its marker (the file's
      // own time), both on this machine's clock.
      await app.executeScript(`document.getElementById('mi-action-btn').addEventListener('click', () => {
        window.__clickedAt = Date.now();
      }, { capture: true, once: true })`);
      if (outage === 'silent') {
        await watchProbes(app);
        await stepDuringFreshProbe(app, "document.getElementById('mi-action-btn').click(); done(true);");
      } else {
        await app.click(await app.findElement('#mi-action-btn'));
      }
      await app.waitFor(() => existsSync(marker), 20000);
      const startedAt = statSync(marker).mtimeMs;
      t.diagnostic(`${outage}: the game started ${Math.round(startedAt - (await app.executeScript('return window.__clickedAt')))} ms after the click`);
      if (outage === 'silent') {
        const answeredAt = await stepProbeSettledAt(app);
        assert.ok(answeredAt === null || startedAt < answeredAt,
          `silent: the game started ${Math.round(startedAt - answeredAt)} ms after the probe sent at the click got its answer`);
      }
      await closeLauncher(app);
      app = null;
    }
  } finally {
    if (app) await app.stop();
    await proxy.stop();
    await backend.stop();
    // A game or the web view's processes may still write there a moment after the launcher is gone.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
