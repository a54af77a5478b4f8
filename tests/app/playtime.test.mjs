// A game's time and trophies in the real window against the reference backend: a new
// player installs the first demo game and plays it for a few seconds (the demo game
// keeps running while the file ORV_DEMO_PLAY_WHILE names is there). The install
// dialog says the game runs, then what was played; the game's achievement is listed
// there and on the profile, whose totals come from the account service once this
// machine's session and achievement have gone there. After a restart of the launcher
// over the same folders the dialog still shows both, and the game reporting the same
// achievement again gets no pop-up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { gameRequest } from './lib/game_api.mjs';
import {
  STAR_HOPPER, installFromDialog, openGameDialog, openLibrary, pinAchievementPopup, screenIs, signUp,
  watchAchievementPopups,
} from './lib/journey.mjs';
import { startSecretService } from './lib/secret_service.mjs';
import { startBackend } from '../support/backend.mjs';

const GAME = STAR_HOPPER;
const PLAYER = { name: 'runner_1', password: 'secret-pass1', email: 'runner@gmail.com' };
// What the demo game reports (backend/demo/games/star-hopper/achievement.json).
const ACHIEVEMENT = { id: 'star-hopper.first-hop', title: 'Первый прыжок', desc: 'Star Hopper: долететь до соседней планеты' };
// The day names a session that ended during the test can get: the test may cross midnight.
const LAST_PLAYED = '(сегодня|вчера)';

// The install dialog's section on the game's time and achievements, as shown.
const panelOf = (app) => app.executeScript(`const section = document.getElementById('mi-playtime');
  const text = (root, sel) => { const el = root.querySelector(sel); return el ? el.textContent : null; };
  return {
    open: !document.getElementById('modal-install').classList.contains('hidden'),
    shown: !!section && !section.classList.contains('hidden'),
    line: section ? text(section, '#mi-pt-line') : null,
    heading: section ? text(section, '#mi-pt-head') : null,
    achievements: section ? Array.from(section.querySelectorAll('.pt-ach')).map((li) =>
      ({ title: text(li, '.pt-ach-title'), desc: text(li, '.pt-ach-desc'), meta: text(li, '.pt-ach-meta') })) : [],
  };`);

// The profile's playing statistics, as shown.
const statsOf = (app) => app.executeScript(`const text = (sel) => { const el = document.querySelector(sel); return el ? el.textContent : null; };
  const section = document.getElementById('pu-stats');
  return {
    shown: !!section && !section.classList.contains('hidden'),
    source: text('#pu-stats-source'), time: text('#pu-stat-time'),
    games: text('#pu-stat-games'), achievements: text('#pu-stat-achievements'),
    recent: Array.from(document.querySelectorAll('#pu-recent .pt-ach')).map((li) =>
      ({ title: li.querySelector('.pt-ach-title').textContent, meta: (li.querySelector('.pt-ach-meta') || {}).textContent || null })),
  };`);

// Waits until `read()` gives a state `matches` accepts; a timeout names the last state.
async function waitForState(app, what, read, matches, timeoutMs = 20000) {
  let last;
  try {
    return await app.waitFor(async () => {
      last = await read();
      return matches(last) ? last : null;
    }, timeoutMs);
  } catch (e) {
    throw new Error(`${what}: ${e.message}; last seen ${JSON.stringify(last)}`);
  }
}

const playtimeOf = async (app) => {
  const r = await app.invoke('get_playtime', { gameId: GAME.id });
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.value;
};

// Every playtime_changed and achievement event the page hears from now on.
const recordEvents = (app) => app.executeScript(`window.__progressEvents = [];
  const keep = (name) => hostBridge.listen(name, (e) => window.__progressEvents.push(
    { name, payload: typeof e.payload === 'string' ? JSON.parse(e.payload) : e.payload }));
  keep('playtime_changed');
  keep('achievement');`);
const recordedEvents = (app) => app.executeScript('return window.__progressEvents');

const markerOf = (file) =>
  Object.fromEntries(readFileSync(file, 'utf8').trim().split('\n').map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));

async function closeLauncher(app) {
  await app.closeWindow();
  assert.equal(await app.waitForExit(), 0);
  await app.stop();
}

test('a game played for a few seconds: its time and achievement in the dialog and on the profile, also after a restart', async () => {
  const home = mkdtempSync(join(tmpdir(), 'orv-app-playtime-'));
  // In the home folder, so that the game ends at the latest when the folder goes.
  const playing = join(home, 'game-is-played');
  const backend = await startBackend();
  const secrets = await startSecretService(home);
  const env = { ORV_TEST_SERVER_URL: backend.url, ORV_DEMO_PLAY_WHILE: playing, ...secrets.env };
  let app;
  try {
    app = await launch({ home, env });
    await app.waitForBridge();
    await signUp(app, backend, PLAYER);
    const token = await app.executeScript('return currentUser.token');
    await openLibrary(app, GAME.title);
    await openGameDialog(app);
    const installPath = await app.executeScript('return document.getElementById("mi-path").value');
    await installFromDialog(app, GAME.title);

    // Installed, never started.
    await openGameDialog(app);
    await waitForState(app, 'the dialog of a game never started', () => panelOf(app),
      (p) => p.shown && p.line === 'Ещё не запускалась' && p.achievements.length === 0);

    // Play: the game reports its achievement and keeps running.
    writeFileSync(playing, '');
    await recordEvents(app);
    await watchAchievementPopups(app);
    await app.click(await app.findElement('#mi-action-btn'));
    assert.equal((await pinAchievementPopup(app, ACHIEVEMENT.title)).title, ACHIEVEMENT.title);
    const running = await waitForState(app, 'the game counted as running for two seconds', () => playtimeOf(app),
      (p) => p.running === true && p.totalSeconds >= 2);
    assert.equal(running.sessions.length, 0, JSON.stringify(running));

    // The dialog opened while it runs says so, with the achievement already listed.
    await openGameDialog(app);
    const shownRunning = await waitForState(app, 'the dialog of the running game', () => panelOf(app),
      (p) => p.shown && p.achievements.length === 1);
    assert.equal(shownRunning.line, 'Игра запущена · сыграно: меньше минуты');
    assert.equal(shownRunning.heading, 'Достижения: 1');
    assert.deepEqual(shownRunning.achievements,
      [{ title: ACHIEVEMENT.title, desc: ACHIEVEMENT.desc, meta: shownRunning.achievements[0].meta }]);
    assert.match(shownRunning.achievements[0].meta, new RegExp(`^получено ${LAST_PLAYED}$`));

    // The game ends: the open dialog turns to what was played.
    rmSync(playing);
    const ended = await waitForState(app, 'the dialog after the game ended', () => panelOf(app),
      (p) => p.line !== null && p.line.startsWith('Сыграно:'));
    assert.match(ended.line, new RegExp(`^Сыграно: меньше минуты · последний запуск: ${LAST_PLAYED}$`));
    assert.deepEqual(ended.achievements, shownRunning.achievements);
    assert.equal(ended.open, true);
    const played = await playtimeOf(app);
    assert.equal(played.running, false);
    assert.equal(played.sessions.length, 1, JSON.stringify(played));
    const seconds = played.sessions[0].seconds;
    assert.ok(seconds >= 2 && seconds < 60, JSON.stringify(played));
    assert.equal(played.totalSeconds, seconds);
    assert.deepEqual((await recordedEvents(app)).filter((e) => e.name === 'playtime_changed').map((e) => e.payload),
      [{ game_id: GAME.id, running: true }, { game_id: GAME.id, running: false }]);

    // The profile: the account's totals, once this machine's news has gone there.
    await app.click(await app.findElement('#mi-btns .btn-pill.secondary'));
    await app.waitFor(() => app.executeScript('return document.getElementById("modal-install").classList.contains("hidden")'));
    await app.click(await app.findElement('.titlebar .icon-btn#profile'));
    await app.waitFor(screenIs(app, 'profile'), 20000);
    const stats = await waitForState(app, 'the profile with the account\'s totals', () => statsOf(app),
      (s) => s.shown && s.source === 'По данным аккаунта' && s.recent.length > 0);
    assert.deepEqual({ ...stats, recent: stats.recent.map((a) => a.title) }, {
      shown: true, source: 'По данным аккаунта', time: 'меньше минуты', games: '1', achievements: '1', recent: [ACHIEVEMENT.title],
    });
    assert.match(stats.recent[0].meta, new RegExp(`^${GAME.title} · получено ${LAST_PLAYED}$`));
    // Nothing is left unsent, and the account service holds the session and the achievement.
    assert.deepEqual(await app.invoke('get_unsent_progress', {}), { ok: true, value: { sessions: [], achievements: [] } });
    const summary = await fetch(`${backend.url}/player/summary`, { headers: { authorization: `Bearer ${token}` } })
      .then((r) => r.json());
    assert.equal(summary.totalSeconds, seconds);
    assert.equal(summary.gamesPlayed, 1);
    assert.equal(summary.achievements, 1);
    assert.deepEqual(summary.recent.map((a) => ({ gameId: a.gameId, id: a.id, title: a.title, description: a.description })),
      [{ gameId: GAME.id, id: ACHIEVEMENT.id, title: ACHIEVEMENT.title, description: ACHIEVEMENT.desc }]);
    await closeLauncher(app);

    // Restart over the same folders: still signed in, the same time and achievement.
    app = await launch({ home, env });
    await app.waitForBridge();
    await app.waitFor(screenIs(app, 'profile'), 30000);
    const statsAgain = await waitForState(app, 'the profile after the restart', () => statsOf(app),
      (s) => s.shown && s.source === 'По данным аккаунта' && s.recent.length > 0);
    assert.deepEqual(statsAgain, stats);
    await openLibrary(app, GAME.title);
    await openGameDialog(app);
    const kept = await waitForState(app, 'the dialog after the restart', () => panelOf(app),
      (p) => p.shown && p.line !== null && p.line.startsWith('Сыграно:'));
    assert.deepEqual({ ...kept, open: true }, { ...ended, open: true });
    assert.equal((await playtimeOf(app)).totalSeconds, seconds);

    // The game again (it ends at once: its file is gone) reports the same
    // achievement, which is not new: no pop-up. Events reach the page in order, so
    // once a later new report's event has come, nothing of the repeat can follow.
    const marker = join(installPath, 'launched.txt');
    rmSync(marker, { force: true });
    await recordEvents(app);
    await app.click(await app.findElement('#mi-action-btn'));
    await app.waitFor(() => existsSync(marker) && /^achievement=/m.test(readFileSync(marker, 'utf8')), 20000);
    assert.equal(markerOf(marker).achievement, '{"ok":true,"new":false,"reason":"already_earned"}');
    await waitForState(app, 'the second session ended', () => playtimeOf(app),
      (p) => p.running === false && p.sessions.length === 2);
    const probe = { id: 'playtime-test.probe', title: 'Проверка', gameId: 4242 };
    assert.equal((await gameRequest('POST', '/achievement', JSON.stringify(probe))).body, '{"ok":true,"new":true}');
    const events = await waitForState(app, 'the probe\'s achievement event', () => recordedEvents(app),
      (list) => list.some((e) => e.name === 'achievement' && e.payload.id === probe.id));
    assert.deepEqual(events.filter((e) => e.name === 'achievement').map((e) => e.payload.id), [probe.id]);
    assert.deepEqual(await app.executeScript(`return Array.from(document.querySelectorAll('#achievement-overlay .achievement-title'))
      .map((el) => el.textContent).filter((t) => t === arguments[0])`, ACHIEVEMENT.title), []);
    await closeLauncher(app);
  } finally {
    if (app) await app.stop();
    rmSync(playing, { force: true });
    await secrets.stop();
    await backend.stop();
    // The game and the web view's processes may still write there for a moment after
    // the launcher is gone; what is left stays in the temporary folder.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
