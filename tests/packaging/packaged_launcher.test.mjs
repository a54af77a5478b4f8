// The launcher from the package starts on a desktop with nothing but its own files:
// under Xvfb it opens its window and answers on the game API port.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { packagePath, unpackPackage } from './lib.mjs';

async function gameApiPing() {
  try {
    const res = await fetch('http://127.0.0.1:7432/ping');
    return res.status === 200 ? await res.json() : null;
  } catch {
    return null;
  }
}

test('the packaged launcher starts and answers on the game API', async (t) => {
  const root = unpackPackage(packagePath());
  const home = mkdtempSync(join(tmpdir(), 'orv-packaged-home-'));
  t.after(() => {
    rmSync(root, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  });
  assert.equal(await gameApiPing(), null, 'something else answers on 7432 already');

  // Its own process group, so that the launcher and its web processes end together, and
  // a session bus of its own (a desktop has one), which ends with it: without one, the
  // secret store and the accessibility bridge would start a bus that outlives the test.
  const run = spawn('dbus-run-session', ['--', 'xvfb-run', '-a', '-s', '-screen 0 1280x800x24', join(root, 'usr/bin/orv-launcher')], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'), XDG_DATA_HOME: join(home, '.local/share') },
  });
  let stderr = '';
  run.stderr.on('data', (d) => { stderr += d; });
  const ended = new Promise((r) => run.once('exit', r));
  try {
    let reply = null;
    const deadline = Date.now() + 120000;
    while (!reply && run.exitCode === null && Date.now() < deadline) {
      reply = await gameApiPing();
      if (!reply) await sleep(100);
    }
    assert.deepEqual(reply, { ok: true, launcher: 'ORV Launcher' }, stderr);
    assert.equal(run.exitCode, null, stderr);
  } finally {
    try { process.kill(-run.pid, 'SIGTERM'); } catch { /* gone */ }
    await Promise.race([ended, sleep(5000)]);
    try { process.kill(-run.pid, 'SIGKILL'); } catch { /* gone */ }
  }
});
