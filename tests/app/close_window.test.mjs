// Closing the window takes it off the screen at once, also while a sign-in's token is
// still being kept for the next start and the secret store does not answer (here
// there is none: no session bus): the window is gone while the launcher still
// finishes that write, which it then does (the token is in the owner-only file)
// before it exits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';

const xwininfo = (display, args) => new Promise((resolve, reject) => {
  execFile('xwininfo', ['-display', display, ...args], (error, stdout) => (error ? reject(error) : resolve(stdout)));
});

// Whether a window named `title` is on the screen (mapped and viewable) on the display.
async function windowShown(display, title) {
  const ids = (await xwininfo(display, ['-root', '-tree'])).split('\n')
    .filter((line) => line.includes(`"${title}"`)).map((line) => line.trim().split(' ')[0]);
  for (const id of ids) {
    const info = await xwininfo(display, ['-id', id]).catch(() => '');
    if (/Map State: IsViewable/.test(info)) return true;
  }
  return false;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

test('the window goes at once at close_window while the token write still waits for a secret store', async () => {
  const home = mkdtempSync(join(tmpdir(), 'orv-close-app-'));
  let app;
  try {
    app = await launch({ home, env: { HOME: home } });
    await app.waitForBridge();
    const title = await app.executeScript('return document.title');
    assert.ok(await windowShown(app.display, title), `a window "${title}" is shown`);
    const pid = Number(readFileSync(join(home, 'launcher.pid'), 'utf8'));
    assert.deepEqual(await app.invoke('set_auth', { username: 'ann', token: 'tok-close' }), { ok: true, value: null });

    await app.closeWindow();
    await app.waitFor(async () => !(await windowShown(app.display, title)), 20000, 20);
    assert.ok(alive(pid) && !existsSync(join(home, 'launcher.status')),
      'the window went before the token write was done');
    assert.equal(await app.waitForExit(20000), 0);
    const kept = JSON.parse(readFileSync(join(home, '.config', 'dud.edodiroridu.duz', 'session-tokens.json'), 'utf8'));
    assert.equal(kept.ann?.token, 'tok-close');
  } finally {
    if (app) await app.stop();
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
