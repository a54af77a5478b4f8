// A download the launcher did not live to finish: the launcher is killed (SIGKILL)
// in the middle of an install's download; the next start takes the queue up by
// itself, resumes the download with a Range request from the kept bytes, and the
// finished game has its install record, with no dialog open and no click.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { STAR_HOPPER, demoInstallRecord, openLibrary } from './lib/journey.mjs';
import { startHeldArchiveServer } from './lib/held_archive_server.mjs';
import { startBackend } from '../support/backend.mjs';

const GAME = STAR_HOPPER;

// The library, shown with the backend's catalogue: the demo game centred. The start-up
// screen may lead on before its configuration request is answered, and the built-in
// titles it shows until then share the demo games' ids, so the catalogue is known to
// be the backend's only by the game's title.
async function showLibrary(app) {
  await app.waitFor(() => app.executeScript('return currentScreen !== "" && currentScreen !== "splash"'), 30000);
  await openLibrary(app, GAME.title);
  // The cards show the kept catalogue at once; the visit's configuration reply then
  // replaces its entries, and with them any change made before it came.
  await app.waitFor(() => app.executeScript(`return document.getElementById('carousel').dataset.refreshed === 'true'`), 30000);
}

test('a download cut by a kill goes on at the next start with a Range request and ends recorded', async () => {
  const home = mkdtempSync(join(tmpdir(), 'orv-restore-app-'));
  const env = { HOME: home, XDG_CONFIG_HOME: join(home, '.config') };
  const installPath = join(home, 'VidAdavevuz', 'Games', GAME.folder);
  const gamesJson = join(home, '.config', 'dud.edodiroridu.duz', 'games.json');
  const partial = join(home, '.cache', 'dud.edodiroridu.duz', 'downloads', `vidadavevuz_game_${GAME.id}.zip`);
  const backend = await startBackend();
  env.ORV_TEST_SERVER_URL = backend.url;
  let app;
  let archive;
  try {
    app = await launch({ env, home });
    await app.waitForBridge();
    await showLibrary(app);
    // The demo game's own archive, served from a server that stops half-way.
    const demoUrl = await app.executeScript('const g = CONFIG.games.find((e) => e.id === arguments[0]); return g.downloadUrl || g.zipUrl', GAME.id);
    const bytes = Buffer.from(await (await fetch(demoUrl)).arrayBuffer());
    const holdAt = Math.floor(bytes.length / 2);
    archive = await startHeldArchiveServer(bytes, { holdAt });
    await app.executeScript(`for (const g of [CONFIG.games.find((e) => e.id === arguments[0]), _libEntryById(arguments[0])])
        if (g) { g.downloadUrl = arguments[1]; delete g.zipUrl; }`, GAME.id, archive.url);
    await app.click(await app.findElement('.game-card[data-slot="2"]'));
    await app.waitFor(() => app.executeScript(`return !document.getElementById('modal-install').classList.contains('hidden')
      && !document.getElementById('mi-action-btn').disabled`), 20000);
    await app.click(await app.findElement('#mi-action-btn'));

    // Killed once the first half of the archive is on disk.
    await app.waitFor(() => existsSync(partial) && statSync(partial).size === holdAt, 30000);
    process.kill(Number(readFileSync(join(home, 'launcher.pid'), 'utf8')), 'SIGKILL');
    assert.equal(await app.waitForExit(), 137);
    await app.stop();
    assert.equal(existsSync(gamesJson) && JSON.parse(readFileSync(gamesJson, 'utf8'))[GAME.id] !== undefined, false);
    const before = archive.requests.length;

    // The next start, left alone: the download goes on from the kept half.
    archive.release();
    app = await launch({ env, home });
    await app.waitForBridge();
    await app.waitFor(() => existsSync(gamesJson) && JSON.parse(readFileSync(gamesJson, 'utf8'))[GAME.id] !== undefined, 60000);
    const resumed = archive.requests.slice(before).filter((r) => r.range === null || !r.range.startsWith('bytes=-'));
    assert.deepEqual(resumed.map((r) => r.range), [`bytes=${holdAt}-`]);
    assert.ok(resumed[0].ifRange, 'the resume names the version it continues');
    assert.deepEqual(JSON.parse(readFileSync(gamesJson, 'utf8'))[GAME.id], demoInstallRecord(GAME, installPath, backend.url));
    assert.ok(existsSync(join(installPath, GAME.exe)), 'the game is unpacked');
    assert.equal(existsSync(partial), false, 'the kept archive is gone once installed');
    assert.deepEqual(await app.invoke('install_queue'), { ok: true, value: [] });
  } finally {
    if (app) await app.stop();
    if (archive) await archive.stop();
    await backend.stop();
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
