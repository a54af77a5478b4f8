// Starts the reference backend (orv-backend) for a test, on a free port with a fresh
// data folder, and stops it again.
//
//   import { startBackend } from '../support/backend.mjs';
//   const backend = await startBackend({ adminKey: 'test-key' });
//   // backend.url      base URL, e.g. http://127.0.0.1:41234 (no trailing slash)
//   // backend.dataDir  the temporary data folder (database, outbox.jsonl, files/)
//   // backend.outbox() every mail sent so far: [{to, username, code, purpose, sentAt}]
//   // backend.lastCode(emailOrName)  code of the newest mail to that address or user
//   // await backend.createAccount('ann')  a confirmed account through the two-step
//   //                  registration; resolves the page's user record ({username, token, ...})
//   // await backend.stop()  ends the service and deletes the data folder
//
// Options: adminKey (sets ORV_ADMIN_KEY; without it /admin/* answers 403), env (extra
// environment variables), args (extra command-line flags, e.g. ['--code-lifetime', '2']).
// The binary is $ORV_BACKEND_BIN (ctest passes the build's own target file); without
// it, or when the file is not there, startBackend fails rather than guess another
// build tree's binary. The demo catalogue (five games with downloadable archives under
// <url>/files/) and two news articles are there from the start.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function backendBinary() {
  const binary = process.env.ORV_BACKEND_BIN;
  if (!binary) throw new Error('ORV_BACKEND_BIN (path of orv-backend) is not set');
  if (!fs.existsSync(binary)) throw new Error(`ORV_BACKEND_BIN names no file: ${binary}`);
  return binary;
}

export async function startBackend({ adminKey, env = {}, args = [] } = {}) {
  const binary = backendBinary();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orv-backend-'));
  const childEnv = { ...process.env, ...env };
  delete childEnv.ORV_ADMIN_KEY;
  if (adminKey !== undefined) childEnv.ORV_ADMIN_KEY = adminKey;

  const child = spawn(binary, ['--listen', '127.0.0.1:0', '--data', dataDir, ...args], {
    env: childEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    let pending = '';
    const onData = (chunk) => {
      log += chunk;
      pending += chunk;
      const match = /^listening on (\S+)$/m.exec(pending);
      if (match) resolve(match[1]);
    };
    child.stdout.setEncoding('utf8').on('data', onData);
    child.stderr.setEncoding('utf8').on('data', (chunk) => { log += chunk; });
    child.once('error', reject);
    exited.then(({ code, signal }) =>
      reject(new Error(`orv-backend exited (${code ?? signal}) before listening:\n${log}`)));
  }).catch((error) => {
    fs.rmSync(dataDir, { recursive: true, force: true });
    throw error;
  });

  const outbox = () => {
    const file = path.join(dataDir, 'outbox.jsonl');
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  };

  const lastCode = (who) => {
    const mails = outbox().filter((m) => m.to === who || m.username === who);
    return mails.length ? mails[mails.length - 1].code : undefined;
  };
  const postJson = async (route, body) => {
    const res = await fetch(url + route, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return { status: res.status, body: await res.json() };
  };

  return {
    url,
    dataDir,
    outbox,
    lastCode,
    async createAccount(username, password = 'secret-pass') {
      const email = `${username}@gmail.com`;
      const reg = await postJson('/auth/register', { username, password, email });
      if (reg.status !== 200) throw new Error(`register ${username}: ${JSON.stringify(reg.body)}`);
      const confirmed = await postJson('/auth/confirm', { code: lastCode(email), token: reg.body.tempToken, mode: 'register' });
      if (confirmed.status !== 200) throw new Error(`confirm ${username}: ${JSON.stringify(confirmed.body)}`);
      return confirmed.body.user;
    },
    log: () => log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
