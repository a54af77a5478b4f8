// A private Secret Service for whole-app tests: its own D-Bus session bus with an
// unlocked GNOME Keyring on it, its files under the given home folder.
//
//   const secrets = await startSecretService(home);
//   const app = await launch({ home, env: { ...secrets.env } });
//   await secrets.lookup({ username: 'ann' });   // the stored secret, or null
//   await secrets.stop();                          // ends the bus; the keyring goes with it
import { spawn, execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

function homeDirs(home) {
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

function run(cmd, args, env, input) {
  return new Promise((resolve, reject) => {
    const child = execFile(cmd, args, { env, timeout: 15000 }, (error, stdout, stderr) => {
      if (error && error.code !== 1) reject(new Error(`${cmd} failed: ${error.message} ${stderr}`));
      else resolve({ code: error ? error.code : 0, stdout });
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

export async function startSecretService(home) {
  const base = { PATH: process.env.PATH, ...homeDirs(home) };
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env: base,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    bus.once('error', reject);
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited (${code})`)));
  });
  const env = { ...base, DBUS_SESSION_BUS_ADDRESS: address };
  // Starts the keyring daemon in the background with an unlocked login keyring; it
  // ends when the bus does.
  await run('gnome-keyring-daemon', ['--unlock', '--components=secrets'], env, 'test-password');

  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async lookup(attributes) {
      const args = ['lookup', ...Object.entries(attributes).flat()];
      const { code, stdout } = await run('secret-tool', args, env);
      return code === 0 ? stdout : null;
    },
    async stop() {
      if (bus.exitCode !== null) return;
      const gone = new Promise((r) => bus.once('exit', r));
      bus.kill('SIGTERM');
      await gone;
    },
  };
}
