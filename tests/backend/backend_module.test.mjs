// The startBackend helper that page and whole-app tests import: it must give a live
// service on a free port with its own data folder, expose mailed codes, and clean up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startBackend } from '../support/backend.mjs';

test('startBackend runs a service whose codes can be read from the outbox', async () => {
  const backend = await startBackend({ adminKey: 'module-key' });
  try {
    assert.equal((await fetch(`${backend.url}/ping`)).status, 200);
    const config = await (await fetch(`${backend.url}/config`)).json();
    assert.ok(config.games.length >= 5);

    const reg = await fetch(`${backend.url}/auth/register`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'mod_user', password: 'password1', email: 'mod@gmail.com' }),
    });
    assert.equal(reg.status, 200);
    const { tempToken } = await reg.json();
    const code = backend.lastCode('mod@gmail.com');
    assert.match(code, /^\d{4}$/);
    assert.equal(backend.outbox().length, 1);

    const confirm = await fetch(`${backend.url}/auth/confirm`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code, token: tempToken, mode: 'register' }),
    });
    assert.equal(confirm.status, 200);
    assert.equal((await confirm.json()).user.username, 'mod_user');

    const admin = await fetch(`${backend.url}/admin/config`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-KZ-Key': 'module-key' },
      body: JSON.stringify({ games: [] }),
    });
    assert.equal(admin.status, 200);
  } finally {
    await backend.stop();
  }
  assert.equal(fs.existsSync(backend.dataDir), false);
});

test('two services started at once get different ports and folders', async () => {
  const [a, b] = await Promise.all([startBackend(), startBackend()]);
  try {
    assert.notEqual(a.url, b.url);
    assert.notEqual(a.dataDir, b.dataDir);
    const refused = await fetch(`${a.url}/admin/config`, { method: 'POST', body: '{}' });
    assert.equal(refused.status, 403);
  } finally {
    await Promise.all([a.stop(), b.stop()]);
  }
});
