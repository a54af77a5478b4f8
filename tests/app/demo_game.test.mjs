// A new player's first game, in the real window against the reference backend: sign
// up, find the demo games with their covers, install one, launch it, and see the
// achievement the game reports as a pop-up. On the way, every symbol of the install
// dialog and the pop-up must be drawn with a real glyph, not the missing-glyph box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { installFromDialog, openGameDialog, openLibrary, pinAchievementPopup, signUp, watchAchievementPopups } from './lib/journey.mjs';
import { symbolRenderings } from './lib/glyphs.mjs';
import { startBackend } from '../support/backend.mjs';

const GAME = { title: 'Star Hopper', exe: 'StarHopper.exe', folder: 'Star_Hopper' };
const PLAYER = { name: 'nova_1', password: 'secret-pass1', email: 'nova@gmail.com' };
// What the demo game reports (backend/demo/games/star-hopper/achievement.json).
const ACHIEVEMENT = { icon: '🚀', title: 'Первый прыжок', desc: 'Star Hopper: долететь до соседней планеты' };

// Every symbol drawn with a glyph; colour emoji also in colour.
async function assertSymbolsRender(app, items) {
  for (const r of await symbolRenderings(app, items)) {
    const what = `${r.symbol} in ${r.selector} (${r.changed} pixels differ from a missing glyph)`;
    assert.equal(r.drawnLikeMissing, false, `${what} is drawn as an empty box`);
    // Text and background here are greys and dark violets, far below the colour spread
    // counted: a monochrome glyph scores 0. A colour emoji scores a few per cent at
    // least (the mostly grey floppy disk 4 to 6 %, depending on where it falls on
    // the pixel grid).
    if (r.colour) assert.ok(r.colourful > 0.02, `${what} is not in colour (${(r.colourful * 100).toFixed(1)} %)`);
  }
}

const markerOf = (file) =>
  Object.fromEntries(readFileSync(file, 'utf8').trim().split('\n').map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));

test('sign up, install a demo game, launch it and see its achievement pop up', async () => {
  const home = mkdtempSync(join(tmpdir(), 'orv-app-demo-'));
  const backend = await startBackend();
  let app;
  try {
    app = await launch({ home, env: { ORV_TEST_SERVER_URL: backend.url } });
    await app.waitForBridge();
    await signUp(app, backend, PLAYER);

    // The library shows the demo games with covers served by the backend.
    await openLibrary(app, GAME.title);
    const covers = await app.executeScript(`return CONFIG.games.map((g) => g.cover)`);
    assert.equal(new Set(covers).size, 5);
    // The centred card shows its game's cover: the picture itself at first, then the
    // bitmap the library draws from it (an object URL) once it has made one.
    const centred = await app.executeScript(`const card = document.querySelector('.game-card[data-slot="2"]');
      const game = CONFIG.games.find((g) => String(g.id) === card.dataset.gameId);
      return { title: game.title, cover: game.cover, shown: card.querySelector('.card-cover').src }`);
    assert.equal(centred.title, GAME.title);
    assert.equal(centred.cover, `${backend.url}/files/star-hopper-cover.svg`);
    assert.ok(centred.shown === centred.cover || centred.shown.startsWith('blob:'), `the centred card shows ${centred.shown}`);

    await openGameDialog(app);
    assert.equal(await app.executeScript('return document.getElementById("mi-title").textContent'), `Установка: ${GAME.title}`);
    await assertSymbolsRender(app, [
      { selector: '#mi-size', symbol: '💾', colour: true },
      { selector: '#mi-action-btn', symbol: '▶' },
      { selector: '#mi-btns .btn-pill.secondary', symbol: '✕' },
    ]);
    const installPath = await app.executeScript('return document.getElementById("mi-path").value');
    assert.equal(installPath, join(home, 'VidAdavevuz', 'Games', GAME.folder));
    await installFromDialog(app, GAME.title);
    assert.ok(existsSync(join(installPath, GAME.exe)));

    // Launch mode: the remove button's can, then start the game.
    await openGameDialog(app);
    assert.equal(await app.executeScript('return document.getElementById("mi-action-btn").textContent'), '▶ Запустить');
    await assertSymbolsRender(app, [{ selector: '#mi-uninstall-btn', symbol: '🗑' }]);
    await watchAchievementPopups(app);
    await app.click(await app.findElement('#mi-action-btn'));

    // The game finds the signed-in player and reports its achievement.
    const popup = await pinAchievementPopup(app, ACHIEVEMENT.title);
    assert.deepEqual(popup, { ...ACHIEVEMENT, caption: 'Достижение получено', lock: '🔒' });
    await assertSymbolsRender(app, [
      { selector: '#pinned-achievement .achievement-icon', symbol: ACHIEVEMENT.icon, colour: true },
      { selector: '#pinned-achievement .achievement-lock', symbol: '🔒' },
    ]);
    const marker = join(installPath, 'launched.txt');
    await app.waitFor(() => existsSync(marker) && /^achievement=/m.test(readFileSync(marker, 'utf8')), 20000);
    const launched = markerOf(marker);
    assert.equal(launched.game, GAME.title);
    assert.equal(launched.player, PLAYER.name);
    assert.equal(launched.achievement, '{"ok":true,"new":true}');

    // A record without an icon gets the trophy.
    await app.executeScript('document.getElementById("pinned-achievement").remove(); showAchievement({ title: "Трофей" })');
    await pinAchievementPopup(app, 'Трофей');
    await assertSymbolsRender(app, [{ selector: '#pinned-achievement .achievement-icon', symbol: '🏆', colour: true }]);
  } finally {
    if (app) await app.stop();
    await backend.stop();
    // The game and the web view's processes may still write there for a moment after
    // the launcher is gone; what is left stays in the temporary folder.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
