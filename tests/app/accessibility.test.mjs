// Accessibility in the real window against the reference backend: a new player signs
// up, reaches the centred game with Tab alone, opens it with Enter, closes it with
// Escape and finds the focus back on the card (real key events through WebDriver, so
// WebKitGTK itself moves the focus); axe-core, put into the window, finds no serious
// or critical WCAG 2.1 A/AA problem on any screen or dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/launcher.mjs';
import { startSecretService } from './lib/secret_service.mjs';
import { signUp, openLibrary, screenIs } from './lib/journey.mjs';
import { startBackend } from '../support/backend.mjs';
import { axeSource, AXE_RUN_OPTIONS, seriousFindings, describeFindings } from '../support/axe.mjs';

const PLAYER = { name: 'ann_1', password: 'secret-pass1', email: 'ann@gmail.com' };
const FIRST_GAME = 'Star Hopper';

// WebDriver key codes.
const KEY = { tab: '\uE004', enter: '\uE007', escape: '\uE00C', shift: '\uE008' };

let backend;

before(async () => {
  backend = await startBackend();
});
after(() => backend && backend.stop());

// Presses keys one after another with the W3C actions of the session: real key
// events, which WebKitGTK handles as typed ones (focus moves, buttons activate).
async function press(app, ...keys) {
  const actions = [];
  for (const key of keys) {
    const chord = Array.isArray(key) ? key : [key];
    for (const k of chord) actions.push({ type: 'keyDown', value: k });
    for (const k of chord.slice().reverse()) actions.push({ type: 'keyUp', value: k });
  }
  const res = await fetch(`${app.driverUrl}/session/${app.sessionId}/actions`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ actions: [{ type: 'key', id: 'keyboard', actions }] }),
  });
  if (!res.ok) throw new Error(`actions: ${res.status} ${await res.text()}`);
}

// What has the focus: its accessible name when it has one, else its text or tag#id.
const focused = (app) =>
  app.executeScript(`const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.getAttribute('aria-label') || el.textContent.trim() || el.tagName.toLowerCase() + (el.id ? '#' + el.id : '');`);

// Puts axe-core into the window (once) and runs the WCAG 2.1 A/AA rules on the screen
// as it looks at rest: one screen in the container, and every animation and transition
// cut to its end for the run (the web view's animation clock may lag behind, so a
// fade-in would otherwise be measured half-way).
async function axe(app) {
  await app.waitFor(() => app.executeScript('return document.querySelectorAll("#screen-container .screen-wrap").length === 1'), 20000);
  if (!(await app.executeScript('return typeof window.axe === "object"'))) {
    await app.executeScript(`const s = document.createElement('script');
      s.textContent = arguments[0];
      document.head.appendChild(s);
      s.remove();`, axeSource());
  }
  return app.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const still = document.createElement('style');
    still.textContent = '*, *::before, *::after { animation-duration: 0s !important; animation-delay: 0s !important; transition: none !important; }';
    document.head.appendChild(still);
    void document.body.offsetWidth;
    window.axe.run(document, arguments[0]).then(
      (r) => done({ violations: r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
        nodes: v.nodes.map((n) => ({ target: n.target, failureSummary: n.failureSummary })) })) }),
      (e) => done({ error: String(e) })).finally(() => still.remove());`, AXE_RUN_OPTIONS);
}

// Shows a screen by the router and waits until it is in place.
async function show(app, screen, params) {
  await app.executeAsyncScript(`const done = arguments[arguments.length - 1];
    navigate(arguments[0], arguments[1]).then(() => done(null), (e) => done(String(e)));`, screen, params ?? null);
  await app.waitFor(screenIs(app, screen), 20000);
}

// A request to the reference backend as a player.
async function asPlayer(token, path, body) {
  const res = await fetch(backend.url + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer ' + token },
    body: JSON.stringify(body),
  });
  assert.ok(res.ok, `${path}: ${res.status}`);
}

test('keyboard journey to a game and back, and no serious or critical axe finding on any screen', async () => {
  // A private, unlocked keyring: without one, storing the session token would bring
  // up the keyring's password prompt, whose window takes the focus from the launcher.
  const home = mkdtempSync(join(tmpdir(), 'orv-a11y-app-'));
  const secrets = await startSecretService(home);
  const app = await launch({ home, env: { ...secrets.env, ORV_TEST_SERVER_URL: backend.url } });
  try {
    await app.waitForBridge();
    await signUp(app, backend, PLAYER);
    const me = await app.executeScript('return currentUser');

    // A friend (ben) and a friend request still open (cat), for the social screens.
    const ben = await backend.createAccount('ben');
    const cat = await backend.createAccount('cat');
    await asPlayer(ben.token, '/friends/request', { toUsername: me.username });
    await asPlayer(me.token, '/friends/accept', { fromUsername: 'ben' });
    await asPlayer(cat.token, '/friends/request', { toUsername: me.username });

    // --- The keyboard journey, with real key events. ---
    await openLibrary(app, FIRST_GAME);
    // From the title bar's first button on, Tab alone.
    await app.executeScript('document.querySelector("#screen-container .titlebar #main").focus()');
    const route = [];
    for (let i = 0; i < 8 && !(route.at(-1) || '').startsWith(FIRST_GAME); i++) {
      await press(app, KEY.tab);
      route.push(await focused(app));
    }
    // The unread count (the open requests) is said with the notifications button.
    assert.match(route[2] || '', /^Уведомления, новых: \d+$/);
    route[2] = 'Уведомления';
    assert.deepEqual(route, ['Новости', 'Друзья', 'Уведомления', 'Профиль', 'Загрузки', `${FIRST_GAME}, Игра не установлена`]);
    // The ring is drawn where the keyboard is (in the window that has the focus).
    assert.deepEqual(
      await app.executeScript(`const el = document.activeElement;
        return [document.hasFocus(), el.matches(':focus-visible'), getComputedStyle(el).outlineStyle];`),
      [true, true, 'solid']
    );

    await press(app, KEY.enter);
    await app.waitFor(() => app.executeScript('return document.activeElement && document.activeElement.id === "mi-action-btn"'), 20000);
    assert.equal(await app.executeScript('return document.getElementById("mi-title").textContent'), `Установка: ${FIRST_GAME}`);
    // Once round the dialog's controls (one per disk, "Закрыть", the main button): Tab
    // never leaves it and comes back to where it started; Shift+Tab goes back.
    const controls = await app.executeScript('return _focusables(document.getElementById("modal-install")).length');
    const round = [];
    for (let i = 0; i < controls; i++) {
      await press(app, KEY.tab);
      round.push(await app.executeScript('return document.getElementById("modal-install").contains(document.activeElement)'));
    }
    assert.deepEqual(round, Array(controls).fill(true));
    assert.equal(await app.executeScript('return document.activeElement.id'), 'mi-action-btn');
    await press(app, [KEY.shift, KEY.tab]);
    assert.equal(await focused(app), 'Закрыть');

    await press(app, KEY.escape);
    await app.waitFor(() => app.executeScript('return document.getElementById("modal-install").classList.contains("hidden")'), 10000);
    assert.equal(
      await app.executeScript('return document.activeElement === document.querySelector("#carousel .game-card[data-slot=\\"2\\"]")'),
      true
    );

    // --- axe-core on every screen and dialog. ---
    const views = [
      ['library', async () => {}],
      ['install dialog', async () => {
        await press(app, KEY.enter);
        await app.waitFor(() => app.executeScript('return document.activeElement && document.activeElement.id === "mi-action-btn"'), 20000);
      }],
      ['developer panel', async () => {
        await press(app, KEY.escape);
        await app.executeScript('toggleKZ()');
        await app.waitFor(() => app.executeScript('return document.getElementById("kz-log").textContent.startsWith("✓")'), 20000);
      }],
      ['news', async () => {
        await app.executeScript('closeKZ()');
        await show(app, 'news');
        await app.waitFor(() => app.executeScript('return !!document.querySelector(".news-featured")'), 20000);
      }],
      ['friends', async () => {
        await show(app, 'friends');
        await app.waitFor(() => app.executeScript('return !!document.querySelector("#fl-list .fl-row")'), 20000);
        await app.click(await app.findElement('#fl-list .fl-main'));
      }],
      ['add-friend dialog', async () => {
        await app.click(await app.findElement('.fr-add-btn'));
        await app.waitFor(() => app.executeScript('return document.activeElement && document.activeElement.id === "add-friend-input"'));
        await press(app, KEY.enter);
        await app.waitFor(() => app.executeScript('return document.getElementById("add-friend-err").textContent !== ""'));
      }],
      ["a friend's profile card", async () => {
        await press(app, KEY.escape);
        await show(app, 'profile');
        await app.waitFor(() => app.executeScript('return !!document.querySelector(".pu-friend")'), 20000);
        await app.click(await app.findElement('.pu-friend'));
        await app.waitFor(screenIs(app, 'view-profile'), 20000);
      }],
      ['profile', async () => {
        await press(app, KEY.escape);
        await app.waitFor(screenIs(app, 'profile'), 20000);
        await app.waitFor(() => app.executeScript('return document.activeElement && document.activeElement.classList.contains("pu-friend")'), 20000);
      }],
      ['notifications', async () => {
        await show(app, 'notifications');
        await app.waitFor(() => app.executeScript('return !!document.querySelector(".notif-item")'), 20000);
      }],
      ['code', () => show(app, 'code')],
      ['register', () => show(app, 'register')],
      ['auth', () => show(app, 'auth')],
      ['error', () => show(app, 'error', { url: backend.url, msg: 'connection refused' })],
      ['splash', async () => {
        // The start-up sequence would lead on at once: the screen is shown on its own.
        await app.executeScript('window._initSplash = init_splash; init_splash = () => {};');
        await show(app, 'splash');
      }],
    ];
    const results = {};
    const found = {};
    for (const [name, open] of views) {
      await open();
      const r = await axe(app);
      assert.equal(r.error, undefined, name);
      results[name] = r;
      found[name] = seriousFindings(r);
    }
    await app.executeScript('init_splash = window._initSplash;');
    const counts = Object.fromEntries(Object.entries(found).map(([k, v]) => [k, v.length]));
    const expected = Object.fromEntries(views.map(([name]) => [name, 0]));
    assert.deepEqual(counts, expected, Object.entries(results).map(([k, r]) => `${k}:\n${describeFindings(r)}`).join('\n'));
  } finally {
    await app.stop();
    await secrets.stop();
    // The launcher's wrapper notes how it ended once it is gone; the web processes may
    // still be writing their caches for a moment.
    await app.waitForExit().catch(() => {});
    // A game or the web view's processes may still write there a moment after the launcher is gone.
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
});
