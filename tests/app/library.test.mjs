// The library journey in the real window against the reference backend: install a
// demo game on the home "disk", restart, launch it, uninstall it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { STAR_HOPPER, demoInstallRecord } from './lib/journey.mjs';
import { startBackend } from '../support/backend.mjs';

const GAME = STAR_HOPPER;

// Waits until the start-up screen has loaded the catalogue and the saved install
// records from the test backend and moved on.
async function startedAgainstBackend(app) {
  await app.waitFor(
    () => app.executeScript('return currentScreen !== "splash" && CONFIG.games.some((g) => g.title === arguments[0])', GAME.title),
    30000
  );
}

async function showLibrary(app) {
  await app.executeScript('navigate("main")');
  await app.waitFor(
    () => app.executeScript('return document.getElementById("game-title") && document.getElementById("game-title").textContent'),
    20000
  );
  // The demo game comes first in the catalogue, so it is centred.
  assert.equal(await app.executeScript('return document.getElementById("game-title").textContent'), GAME.title);
}

const centreBadge = (app) =>
  app.executeScript('return document.querySelector(".game-card[data-slot=\\"2\\"] .game-status-badge").textContent');

async function openDialogFor(app) {
  await app.click(await app.findElement('.game-card[data-slot="2"]'));
  // Open, and in install mode with its disk row built.
  await app.waitFor(() => app.executeScript(`return !document.getElementById('modal-install').classList.contains('hidden')
    && !document.getElementById('mi-action-btn').disabled`), 10000);
  return app.executeScript(`return {
    title: document.getElementById('mi-title').textContent,
    action: document.getElementById('mi-action-btn').textContent,
    disks: Array.from(document.querySelectorAll('#mi-disks button .mi-disk-name')).map((n) => n.textContent),
    free: Array.from(document.querySelectorAll('#mi-disks button')).map((b) => (b.querySelector('.mi-disk-free') || {}).textContent),
    size: document.getElementById('mi-size').textContent,
    path: document.getElementById('mi-path').value,
  }`);
}

const toastTexts = (app) => app.executeScript('return Array.from(document.querySelectorAll("body > .toast")).map((t) => t.textContent)');

test('install a demo game, find it ready after a restart, launch it, uninstall it', async () => {
  // One home for both runs of the launcher: it holds the install "disk" and games.json.
  const home = mkdtempSync(join(tmpdir(), 'orv-library-app-'));
  const env = { HOME: home, XDG_CONFIG_HOME: join(home, '.config') };
  const installPath = join(home, 'VidAdavevuz', 'Games', GAME.folder);
  const gamesJson = join(home, '.config', 'dud.edodiroridu.duz', 'games.json');
  let app;
  const backend = await startBackend();
  // Test builds serve the page with the backend's address in place of the built-in one.
  env.ORV_TEST_SERVER_URL = backend.url;
  try {
    app = await launch({ env });
    await app.waitForBridge();
    // Install onto the home folder, the first "disk".
    await startedAgainstBackend(app);
    await showLibrary(app);
    assert.equal(await centreBadge(app), '✕ Игра не установлена');
    await app.executeScript(`window._progress = [];
      hostBridge.listen('install_progress', (e) => window._progress.push(e.payload));`);
    const dialog = await openDialogFor(app);
    // The host measures the home folder's disk; the demo catalogue tells the sizes.
    assert.match(dialog.free[0] || '', /^\d+(,\d)? (КБ|МБ|ГБ) свободно$/);
    assert.match(dialog.size, /^💾 Загрузка: \d+(,\d)? (КБ|МБ) · На диске: \d+(,\d)? (КБ|МБ)$/);
    assert.deepEqual(dialog, {
      title: 'Установка: ' + GAME.title,
      action: '▶ Установить',
      disks: [home, ...dialog.disks.slice(1)],
      free: dialog.free,
      size: dialog.size,
      path: `${home}/VidAdavevuz/Games/${GAME.folder}`,
    });
    await app.click(await app.findElement('#mi-action-btn'));
    await app.waitFor(async () => (await toastTexts(app)).includes(`${GAME.title} установлена!`), 60000);

    const events = await app.executeScript('return window._progress');
    const record = demoInstallRecord(GAME, installPath, backend.url);
    // "done" is the run's shape and gives back the record the run was started with,
    // as the host kept it in games.json.
    const done = events.at(-1);
    assert.deepEqual({ game_id: done.game_id, stage: done.stage, percent: done.percent, record: done.record },
      { game_id: GAME.id, stage: 'done', percent: 100, record });
    assert.equal(done.title, GAME.title);
    assert.equal(done.position, null);
    assert.ok(events.some((e) => e.stage === 'extracting'));
    assert.deepEqual(JSON.parse(readFileSync(gamesJson, 'utf8')), { [GAME.id]: record });
    assert.ok(existsSync(join(installPath, GAME.exe)), 'the game is unpacked');
    assert.equal(await centreBadge(app), '✓ Игра готова к запуску');

    // Restart: the record comes back and the game shows ready.
    await app.closeWindow();
    assert.equal(await app.waitForExit(), 0);
    await app.stop();
    app = await launch({ env });
    await app.waitForBridge();
    await startedAgainstBackend(app);
    await showLibrary(app);
    assert.equal(await centreBadge(app), '✓ Игра готова к запуску');

    // Launch: the demo program leaves launched.txt next to itself.
    const launchDialog = await openDialogFor(app);
    assert.deepEqual([launchDialog.title, launchDialog.action], [GAME.title, '▶ Запустить']);
    await app.click(await app.findElement('#mi-action-btn'));
    const marker = join(installPath, 'launched.txt');
    await app.waitFor(() => existsSync(marker), 20000);
    assert.match(readFileSync(marker, 'utf8'), new RegExp(`^exe=.*${GAME.exe}$`, 'm'));
    assert.deepEqual(await toastTexts(app), []);

    // Uninstall after a yes: folder and record go.
    await openDialogFor(app);
    await app.presetConfirm(true);
    await app.click(await app.findElement('#mi-uninstall-btn'));
    await app.waitFor(async () => (await toastTexts(app)).includes(`${GAME.title} удалена`), 20000);
    assert.equal(existsSync(installPath), false);
    assert.deepEqual(JSON.parse(readFileSync(gamesJson, 'utf8')), {});
    assert.equal(await centreBadge(app), '✕ Игра не установлена');
  } finally {
    if (app) await app.stop();
    await backend.stop();
    // A game or the web view's processes may still write there a moment after the launcher is gone.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
