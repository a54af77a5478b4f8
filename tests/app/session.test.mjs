// Sign-in across restarts, against the reference backend: register, confirm the
// e-mailed code, stay signed in after a restart (the token restored from the secret
// store), sign out, and start signed out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { startSecretService } from './lib/secret_service.mjs';
import { startBackend } from '../support/backend.mjs';

const screenIs = (app, name) => () => app.executeScript('return currentScreen === arguments[0]', name);

async function closeLauncher(app) {
  await app.closeWindow();
  assert.equal(await app.waitForExit(), 0);
  await app.stop();
}

// Every file under dir whose bytes contain needle.
function filesContaining(dir, needle) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const file = join(dir, name);
    let st;
    try {
      st = statSync(file);
    } catch {
      continue;
    }
    if (st.isDirectory()) found.push(...filesContaining(file, needle));
    else if (st.isFile() && readFileSync(file).includes(needle)) found.push(file);
  }
  return found;
}

test('register, confirm the code, restart signed in, sign out, restart signed out', async () => {
  const home = mkdtempSync(join(tmpdir(), 'orv-app-session-'));
  const backend = await startBackend();
  const secrets = await startSecretService(home);
  const env = { ORV_TEST_SERVER_URL: backend.url, ...secrets.env };
  let app;
  try {
    // First start: nobody signed in, the splash screen leads to sign-in.
    app = await launch({ home, env });
    await app.waitForBridge();
    assert.equal(await app.executeScript('return CONFIG.serverUrl'), backend.url);
    await app.waitFor(screenIs(app, 'auth'), 20000);

    await app.click(await app.findElement('.form-wrap .btn-pill.secondary'));
    await app.waitFor(screenIs(app, 'register'));
    await app.sendKeys(await app.findElement('#r-name'), 'ann_1');
    await app.sendKeys(await app.findElement('#r-pass'), 'secret-pass1');
    await app.sendKeys(await app.findElement('#r-email'), 'ann@gmail.com');
    await app.click(await app.findElement('.form-wrap .btn-pill:not(.secondary)'));
    await app.waitFor(screenIs(app, 'code'));

    const code = String(backend.lastCode('ann@gmail.com'));
    assert.match(code, /^\d{4}$/);
    const boxes = await app.findElements('.cbox');
    for (let i = 0; i < 4; i++) await app.sendKeys(boxes[i], code[i]);
    await app.waitFor(() => app.executeScript('return !document.getElementById("btn-confirm").classList.contains("hidden")'));
    await app.click(await app.findElement('#btn-confirm'));
    await app.waitFor(screenIs(app, 'profile'));
    await app.waitFor(() => app.executeScript('return document.getElementById("pu-name").textContent === "ann_1"'));

    const token = await app.executeScript('return currentUser.token');
    assert.ok(typeof token === 'string' && token.length > 0);
    const record = JSON.parse(await app.executeScript('return localStorage.getItem("vidadavevuz_user")'));
    assert.equal(record.username, 'ann_1');
    assert.equal('token' in record, false);
    // The secret store keeps the token with the time it was saved (the later of two
    // stores' entries wins at reading).
    const kept = JSON.parse(await secrets.lookup({ username: 'ann_1' }));
    assert.equal(kept.token, token);
    assert.ok(Number.isInteger(kept.savedAt) && kept.savedAt > 0, JSON.stringify(kept));
    await closeLauncher(app);
    assert.deepEqual(filesContaining(home, token), [], 'the token is on disk in the clear');

    // Restart: still signed in, with a token the backend accepts.
    app = await launch({ home, env });
    await app.waitForBridge();
    await app.waitFor(screenIs(app, 'profile'), 20000);
    assert.equal(await app.executeScript('return currentUser.token'), token);
    const friends = await app.executeAsyncScript(`const done = arguments[arguments.length - 1];
      fetch(CONFIG.serverUrl + '/friends', { headers: _bearerHeaders(false) }).then((r) => done(r.status), (e) => done(String(e)));`);
    assert.equal(friends, 200);
    await app.waitFor(() => app.executeScript('return !document.getElementById("pu").classList.contains("hidden")'));

    // Sign out: back to the guest view; the token leaves the secret store.
    await app.click(await app.findElement('.pu-logout'));
    await app.waitFor(() => app.executeScript('return !document.getElementById("pg").classList.contains("hidden")'));
    await app.waitFor(async () => (await secrets.lookup({ username: 'ann_1' })) === null);
    await closeLauncher(app);

    // Restart: signed out, the splash screen leads to sign-in.
    app = await launch({ home, env });
    await app.waitForBridge();
    await app.waitFor(screenIs(app, 'auth'), 20000);
    assert.equal(await app.executeScript('return currentUser'), null);
    await closeLauncher(app);
  } finally {
    if (app) await app.stop();
    await secrets.stop();
    await backend.stop();
    // A game or the web view's processes may still write there a moment after the launcher is gone.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
