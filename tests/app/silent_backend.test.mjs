// The backend falls silent (accepts connections, never answers) for a minute while a
// signed-in player uses the launcher: opening an installed game's dialog while a probe
// of the silent address is pending, screen changes through the minute and closing the
// window at its end each answer within a second, because nothing waits behind the
// probes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch } from './lib/launcher.mjs';
import { startSilenceableProxy } from './lib/silenceable_proxy.mjs';
import { startBackend } from '../support/backend.mjs';

const GAME = { id: 1, title: 'Star Hopper', version: '1.2', folder: 'Star_Hopper', exe: 'StarHopper.exe' };
const SILENT_FOR_MS = 60000;
const LIMIT_MS = 1000;
// Closing ends the process (GTK, the web view, the token store's flush), which a loaded
// machine slows; waiting behind the pending probe of the silent address would add up
// to that probe's 15 s limit.
const CLOSE_LIMIT_MS = 3000;

// Milliseconds from calling navigate(screen) in the page until it resolves; -1 when it
// has not resolved after 10 s.
const timedNavigate = (app, screen) => app.executeAsyncScript(`const done = arguments[arguments.length - 1];
  const t0 = performance.now();
  const guard = setTimeout(() => done(-1), 10000);
  navigate(arguments[0]).then(() => { clearTimeout(guard); done(performance.now() - t0); });`, screen);

// Waits in the page for the host's first probe of the silent address, clicks the
// centred card as soon as it is pending and measures until the install dialog shows:
// { ms, action } (the main button's text then), or { error }. All of it runs in the
// page, so no WebDriver round trip lets the probe end before the click.
const dialogOpenedDuringProbe = (app) => app.executeAsyncScript(`const done = arguments[arguments.length - 1];
  const waitFrom = performance.now();
  (function waitForProbe() {
    const probe = _pendingProbes.get('host ' + CONFIG.serverUrl);
    if (probe && !window.__probesBeforeSilence.has(probe)) return open();
    if (performance.now() - waitFrom > 10000) return done({ error: 'no probe of the silent address in 10 s' });
    setTimeout(waitForProbe, 5);
  })();
  function open() {
    const card = document.querySelector('.game-card[data-slot="2"]');
    if (currentScreen !== 'main' || !card) return done({ error: 'the library went away before its dialog was opened' });
    const dialog = document.getElementById('modal-install');
    const t0 = performance.now();
    card.click();
    (function check() {
      if (!dialog.classList.contains('hidden'))
        return done({ ms: performance.now() - t0, action: document.getElementById('mi-action-btn').textContent });
      if (performance.now() - t0 > 10000 || currentScreen !== 'main') return done({ error: "the installed game's dialog did not open" });
      setTimeout(check, 5);
    })();
  }`);

const libraryShown = (app) => app.executeScript(`return currentScreen === 'main'
  && !!document.querySelector('.game-card[data-slot="2"]')
  && document.getElementById('game-title').textContent === arguments[0]`, GAME.title);

test('with the backend silent for a minute, screen changes, the game dialog and closing answer at once', async () => {
  const home = mkdtempSync(join(tmpdir(), 'orv-silent-app-'));
  const installPath = join(home, 'VidAdavevuz', 'Games', GAME.folder);
  const record = {
    installed: true,
    installedVersion: GAME.version,
    execPath: `${installPath}\\${GAME.exe}`,
    installPath,
  };
  const backend = await startBackend();
  const proxy = await startSilenceableProxy(backend.url);
  let app;
  try {
    const user = await backend.createAccount('quiet');
    app = await launch({
      home,
      env: { ORV_TEST_SERVER_URL: proxy.url },
      files: {
        '.config/dud.edodiroridu.duz/games.json': JSON.stringify({ [GAME.id]: record }),
        [`VidAdavevuz/Games/${GAME.folder}/${GAME.exe}`]: '#!/bin/sh\n',
      },
    });
    await app.waitForBridge();
    await app.executeScript('saveSession(arguments[0])', user);
    await app.waitFor(() => app.executeScript(
      'return currentScreen === "profile" && CONFIG.games.some((g) => g.id === arguments[0] && g.installed === true)',
      GAME.id), 30000);
    await timedNavigate(app, 'main');
    await app.waitFor(() => libraryShown(app), 20000);

    // Probes already on their way are answered; the first one sent after this is not.
    await app.executeScript('window.__probesBeforeSilence = new Set(_pendingProbes.values())');
    proxy.silence();
    const silencedAt = Date.now();
    // The installed game's dialog while the host's probe of the silent address waits
    // for its answer: the library stays shown until that probe fails.
    const opened = await dialogOpenedDuringProbe(app);
    assert.equal(opened.error, undefined);
    assert.ok(opened.ms < LIMIT_MS, `the dialog took ${opened.ms} ms to open`);
    assert.equal(opened.action, '▶ Запустить');

    // Screen changes throughout the minute, wherever the failed probes have sent the
    // player (with the link gone, once through the start-up screen, which then leads on
    // to the profile, offline).
    const changes = [];
    for (let i = 0; Date.now() - silencedAt < SILENT_FOR_MS; i++) {
      const screen = i % 2 ? 'news' : 'friends';
      changes.push({ screen, ms: await timedNavigate(app, screen) });
      await sleep(10000);  // spreads the changes over the minute; nothing waits on it
    }
    for (const c of changes) assert.ok(c.ms >= 0 && c.ms < LIMIT_MS, `navigate('${c.screen}') took ${c.ms} ms`);

    // Closing: from the call to the end of the process.
    const askedAt = await app.closeWindow();
    assert.equal(await app.waitForExit(), 0);
    const closedMs = statSync(join(home, 'launcher.status')).mtimeMs - askedAt;
    assert.ok(closedMs < CLOSE_LIMIT_MS, `closing took ${closedMs} ms`);
  } finally {
    if (app) await app.stop();
    await proxy.stop();
    await backend.stop();
    // A game or the web view's processes may still write there a moment after the launcher is gone.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
