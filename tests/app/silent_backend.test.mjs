// The backend falls silent (accepts connections, never answers) for a minute while a
// signed-in player uses the launcher: opening an installed game's dialog, screen
// changes through the minute and closing the window at its end each finish while a
// probe of the silent address is still waiting for its answer, because nothing waits
// behind the probes. Each step starts right after a probe has been sent, so a step that
// waited behind it would end with it (after the host's 15 s limit) or later; how long a
// loaded machine takes for the step itself does not matter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { startSilenceableProxy } from './lib/silenceable_proxy.mjs';
import { silenceBetweenProbes, stepDuringFreshProbe, watchProbes } from './lib/probes.mjs';
import { startBackend } from '../support/backend.mjs';

const GAME = { id: 1, title: 'Star Hopper', version: '1.2', folder: 'Star_Hopper', exe: 'StarHopper.exe' };
const SILENT_FOR_MS = 60000;
// The host gives a probe this long before it counts the address as unreachable.
const PROBE_LIMIT_MS = 15000;

// The step: navigate(screen), reporting true once it has resolved.
const NAVIGATE = `navigate(args[0]).then(() => done(true), (e) => done(String(e)));`;

// The step: a click on the centred card, reporting the install dialog's main button
// text once the dialog shows, or null when the library goes away first.
const OPEN_GAME_DIALOG = `const card = document.querySelector('.game-card[data-slot="2"]');
  if (currentScreen !== 'main' || !card) return done(null);
  const dialog = document.getElementById('modal-install');
  card.click();
  (function check() {
    if (!dialog.classList.contains('hidden')) return done(document.getElementById('mi-action-btn').textContent);
    if (currentScreen !== 'main') return done(null);
    setTimeout(check, 5);
  })();`;

// The step: nothing; closing is asked for from outside the page right after.
const NOTHING = 'done(true);';

const libraryShown = (app) => app.executeScript(`return currentScreen === 'main'
  && !!document.querySelector('.game-card[data-slot="2"]')
  && document.getElementById('game-title').textContent === arguments[0]`, GAME.title);

test('with the backend silent for a minute, screen changes, the game dialog and closing never wait behind its probes', async () => {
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
    // The start-up screen leads on to the profile only with a sign-in it finds in
    // place, which on a busy machine it may not: the sign-in is saved once it has led
    // on to sign-in, and the profile asked for.
    await app.waitFor(() => app.executeScript('return currentScreen === "auth"'), 30000);
    await app.executeScript("saveSession(arguments[0]); return navigate('profile')", user);
    await app.waitFor(() => app.executeScript(
      'return currentScreen === "profile" && CONFIG.games.some((g) => g.id === arguments[0] && g.installed === true)',
      GAME.id), 30000);
    await app.executeScript("return navigate('main')");
    await app.waitFor(() => libraryShown(app), 20000);
    await watchProbes(app);

    await silenceBetweenProbes(app, proxy);
    const silencedAt = Date.now();
    // The installed game's dialog while the host's probe of the silent address waits
    // for its answer: the library stays shown until that probe fails.
    const opened = await stepDuringFreshProbe(app, OPEN_GAME_DIALOG);
    assert.equal(opened.outcome, '▶ Запустить', "the installed game's dialog did not open");
    assert.equal(opened.probeSettled, false, 'the dialog opened only once the probe had ended');

    // Screen changes throughout the minute, wherever the failed probes have sent the
    // player (with the link gone, once through the start-up screen, which then leads on
    // to the profile, offline). Each waits for the next probe to be sent.
    const changes = [];
    for (let i = 0; Date.now() - silencedAt < SILENT_FOR_MS; i++) {
      const screen = i % 2 ? 'news' : 'friends';
      changes.push({ screen, ...(await stepDuringFreshProbe(app, NAVIGATE, screen)) });
    }
    assert.ok(changes.length >= 2, `only ${changes.length} probes in the silent minute`);
    for (const c of changes) {
      assert.equal(c.outcome, true, `navigate('${c.screen}') did not resolve`);
      assert.equal(c.probeSettled, false, `navigate('${c.screen}') resolved only once the probe had ended`);
    }

    // Closing, asked for right after a probe was sent: the process ends before that
    // probe could have run out.
    const beforeClose = await stepDuringFreshProbe(app, NOTHING);
    await app.closeWindow();
    assert.equal(await app.waitForExit(), 0);
    const endedAt = statSync(join(home, 'launcher.status')).mtimeMs;
    assert.ok(endedAt < beforeClose.probeSentAt + PROBE_LIMIT_MS,
      `the launcher ended ${Math.round(endedAt - beforeClose.probeSentAt)} ms after the probe was sent`);
  } finally {
    if (app) await app.stop();
    await proxy.stop();
    await backend.stop();
    // A game or the web view's processes may still write there a moment after the launcher is gone.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
