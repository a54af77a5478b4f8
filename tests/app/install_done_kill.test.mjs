// A launcher killed (SIGKILL) right at an install's "done": the host keeps the install
// record itself before the run leaves the queue, so the killed launcher has left the
// record in games.json although the page never heard "done"; the next start shows the
// game installed, with an empty queue and nothing downloaded again.
//
// The test build's seam ORV_TEST_HOLD_RUN_END holds the run at the step where the
// queue file no longer holds it and "done" is about to be sent, and says so in a file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { STAR_HOPPER, demoInstallRecord, openGameDialog, openLibrary, toastTexts } from './lib/journey.mjs';
import { startBackend } from '../support/backend.mjs';

const GAME = STAR_HOPPER;

const readJson = (file) => (existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null);

async function showLibrary(app) {
  await app.waitFor(() => app.executeScript('return currentScreen !== "" && currentScreen !== "splash"'), 30000);
  await openLibrary(app, GAME.title);
}

test('a launcher killed right at an install\'s "done" has kept the record, and the next start shows the game installed', async () => {
  const home = mkdtempSync(join(tmpdir(), 'orv-done-kill-app-'));
  const held = join(home, 'held-at');
  const env = { HOME: home, XDG_CONFIG_HOME: join(home, '.config'), ORV_TEST_HOLD_RUN_END: `queue_written:${held}` };
  const installPath = join(home, 'VidAdavevuz', 'Games', GAME.folder);
  const stateDir = join(home, '.config', 'dud.edodiroridu.duz');
  const gamesJson = join(stateDir, 'games.json');
  const queueJson = join(stateDir, 'download_queue.json');
  const backend = await startBackend();
  env.ORV_TEST_SERVER_URL = backend.url;
  let app;
  try {
    app = await launch({ env, home });
    await app.waitForBridge();
    await showLibrary(app);
    await openGameDialog(app);
    await app.click(await app.findElement('#mi-action-btn'));

    // Held where the run has left the queue file and "done" is not sent yet.
    await app.waitFor(() => existsSync(held) && readFileSync(held, 'utf8') === 'queue_written', 120000);
    assert.equal((await toastTexts(app)).includes(`${GAME.title} установлена!`), false, 'the page has not heard "done"');
    process.kill(Number(readFileSync(join(home, 'launcher.pid'), 'utf8')), 'SIGKILL');
    assert.equal(await app.waitForExit(), 137);
    await app.stop();
    assert.deepEqual(readJson(gamesJson)?.[GAME.id], demoInstallRecord(GAME, installPath, backend.url),
      'the host kept the record before the run left the queue');
    assert.deepEqual(readJson(queueJson)?.runs, []);
    assert.ok(existsSync(join(installPath, GAME.exe)), 'the game is unpacked');

    // The next start, without the seam: the game is installed, nothing runs.
    delete env.ORV_TEST_HOLD_RUN_END;
    app = await launch({ env, home });
    await app.waitForBridge();
    await showLibrary(app);
    assert.deepEqual(await app.invoke('install_queue'), { ok: true, value: [] });
    await app.waitFor(() => app.executeScript(`const g = _libEntryById(arguments[0]);
      return !!g && g.installed === true && g.installPath === arguments[1]`, GAME.id, installPath), 20000);
    assert.deepEqual(readJson(gamesJson)[GAME.id], demoInstallRecord(GAME, installPath, backend.url));
  } finally {
    if (app) await app.stop();
    await backend.stop();
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
