// How long a local command and closing the window take after the launcher has spent a
// minute probing a backend that accepts connections and never answers.
//
//   node bench/lanes/silent_backend.mjs <orv-launcher built with -DORV_TEST_HOOKS=ON> [seconds]
//
// Prints one JSON line: {binary, silentSeconds, isGameInstalledMs, closeWindowMs}; a
// value of null means no answer within the cap (180 s).
import { createServer } from 'node:net';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch } from '../../tests/app/lib/launcher.mjs';

const binary = process.argv[2];
const silentSeconds = Number(process.argv[3] || 60);
const CAP_MS = 180000;

const held = new Set();
const silent = createServer((socket) => { held.add(socket); socket.on('error', () => {}); });
await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${silent.address().port}`;

const app = await launch({ binary, env: { ORV_TEST_SERVER_URL: url } });
const result = { binary, silentSeconds, isGameInstalledMs: null, closeWindowMs: null };
try {
  await app.waitForBridge();
  await sleep(silentSeconds * 1000);

  // Timed inside the page; polled, since the answer may take longer than a script may run.
  const start = () => app.executeScript(`window.__bench = { t0: performance.now() };
    hostBridge.invoke('is_game_installed', { path: '/nonexistent/game.exe' })
      .then(() => { window.__bench.t1 = performance.now(); });`);
  // WebKitWebDriver now and then refuses a script while the page swaps screens.
  for (let attempt = 0; ; attempt++) {
    try { await start(); break; } catch (e) { if (attempt === 5) throw e; await sleep(100); }
  }
  const end = Date.now() + CAP_MS;
  while (Date.now() < end) {
    const ms = await app.executeScript('const b = window.__bench; return b.t1 === undefined ? null : b.t1 - b.t0')
      .catch(() => null);  // the page may be between screens
    if (ms !== null) { result.isGameInstalledMs = Math.round(ms); break; }
    await sleep(20);
  }

  // Asked 50 ms after the script returns, so that WebDriver gets its answer first.
  const askedAt = 50 + await app.executeScript('setTimeout(() => hostBridge.invoke("close_window"), 50); return Date.now()');
  try {
    await app.waitForExit(CAP_MS);
    result.closeWindowMs = Math.round(statSync(join(app.home, 'launcher.status')).mtimeMs - askedAt);
  } catch { /* not closed within the cap */ }
} finally {
  await app.stop();
  for (const s of held) s.destroy();
  silent.close();
}
console.log(JSON.stringify(result));
