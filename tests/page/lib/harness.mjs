// Page test harness: serves the assembled page, drives Debian's chromium through
// playwright-core, fakes the host bridge and answers backend requests per test.
//
// Usage, in tests/page/<area>.test.mjs:
//
//   import { test } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { usePageHarness, reject, hang, malformed, abort } from './lib/harness.mjs';
//
//   const h = usePageHarness();          // one browser + page server per test file
//
//   test('something', async () => {
//     const t = await h.open({
//       bridge: { get_available_disks: ['D:'], ping_server: reject('boom') },
//       backend: { 'GET /notifications': { json: { notifications: [] } } },
//       boot: false,                     // skip the page's own start-up
//     });
//     await t.navigate('auth');
//     assert.equal(await t.eval(() => currentScreen), 'auth');
//     assert.deepEqual(t.bridge.invokes('set_auth'), []);
//   });
//
// h.open(options) opens a fresh browser context and page for one test (closed
// automatically after the test) and loads index.html. Options:
//   bridge   absent/false: plain browser, no hostBridge at all.
//            an object: a fake hostBridge is installed before any page script. Keys
//            are command names, values are answers (see Answers below), merged over
//            DEFAULT_BRIDGE_ANSWERS. A command with no answer rejects with
//            "unknown command: NAME", as the shell does.
//   confirm  what hostBridge.confirm(text) answers (default true); see t.bridge.setConfirm.
//   backend  answers for backend requests, keyed "METHOD /path" or "/path" (any method;
//            the query is ignored). Unlisted: GET /ping answers 200, everything else
//            404 {"error":"not found"}. Every request is recorded (t.backend.requests).
//   boot     default true: the page starts as usual (DOMContentLoaded start-up).
//            false: DOMContentLoaded handlers are dropped, so no splash screen, probe
//            loop or session restore runs; the test navigates itself.
//   storage  { key: text } put into localStorage before the page's scripts run.
//   clock    true (or an install options object): Playwright's fake clock is
//            installed before load. It runs on its own until t.pauseClock(); then
//            drive it with t.page.clock.runFor(ms). While it is paused, navigate()
//            waits for its 240 ms fade: start it with t.eval(() => { window._nav =
//            navigate('x'); }), run the clock, then await t.eval(() => window._nav).
//            Awaiting anything that needs a paused clock to move hangs the test.
//            'paused': the fake clock is installed and paused before load, so no page
//            timer fires, not even the start-up's, until the test moves the clock.
//
// Answers (bridge commands and backend routes alike):
//   a plain value            bridge: resolves with it; backend: see reply objects
//   reject(text)             bridge: the invoke rejects with that text
//   hang()                   never answers (bridge invoke or backend request)
//   pending()                a gate the test opens: every invoke or request waits
//                            until gate.resolve(value) or gate.reject(text) (bridge
//                            only) and then gets that outcome, as does every later
//                            one; gate.waiting counts those still waiting and
//                            gate.until(n) resolves once n are waiting.
//   a function (args, call)  called with the invoke's args (bridge) or the request
//                            record (backend); returns any of the above, may be async;
//                            a throw rejects the invoke with the error's message.
// Backend reply objects: { status = 200, json, body, headers, contentType },
//   malformed() (200 with a body that is not JSON), abort() (network failure).
//
// The object returned by open():
//   t.page, t.context                 Playwright objects
//   t.eval(fn, arg)                   page.evaluate shorthand
//   t.navigate(screen, params)        runs navigate() in the page and awaits it
//   t.pauseClock()                    stops the fake clock (option clock) where it is
//   t.bridge.calls                    every invoke: { command, args } in order
//   t.bridge.invokes(command)         the args of every invoke of that command
//   t.bridge.answer(command, answer)  replace an answer mid-test
//   t.bridge.emit(event, payload)     deliver a host event to the page's listeners
//   t.bridge.listening(event)         number of live listeners for an event
//   t.bridge.setConfirm(value)        next confirm() answers; t.bridge.confirms: texts asked
//   t.bridge.opened                   URLs given to openExternal
//   t.backend.requests                { method, path, url, headers, body } in order
//   t.backend.requestsTo(path, method?)
//   t.backend.on(key, answer)         add or replace a route mid-test
//   t.backend.base                    the backend base URL the page starts with
//   t.toasts()                        every toast shown since the page loaded (or since
//                                     t.forgetToasts()), oldest first: [text, type];
//                                     a toast counts even after it has faded and gone,
//                                     so a slow test cannot miss one
//   t.forgetToasts()                  starts that record afresh
//   t.screens()                       every screen the page was asked to show since it
//                                     loaded, oldest first: navigate()'s first argument;
//                                     a screen counts even after the page has led on
//                                     from it, so a slow test cannot miss a short visit
//   t.console                         console messages { type, text }
//   t.pageErrors                      uncaught page errors (Error objects)
//
// A failing test explains itself: for each page it opened, the harness writes a
// screenshot into $ORV_TEST_ARTIFACTS (ctest: <build>/test-artifacts) and prints the
// screen, the toasts, the host calls and events, the backend requests, console errors
// and the page's text.
//
// until(check, { timeout, what }) polls check() (may be async) from the test side
// until it holds; for states recorded in node (invokes, requests) that the page's own
// waitForFunction cannot see. The timeout only bounds a failing test.
import { after, afterEach, before } from 'node:test';
import { createServer } from 'node:http';
import { readFileSync, readdirSync, statSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO_ROOT = path.resolve(HERE, '..', '..', '..');

export const CHROMIUM_PATH = process.env.ORV_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];
// The launcher window's size.
export const VIEWPORT = { width: 960, height: 640 };

// Host command answers used when a test gives none: what a healthy host with
// nothing installed would answer.
export const DEFAULT_BRIDGE_ANSWERS = {
  set_auth: null,
  clear_auth: null,
  ping_server: true,
  fetch_config: '{}',
  close_window: null,
  is_game_installed: false,
  launch_game: (args) => 'Запущено: ' + args.path,
  uninstall_game: null,
  get_available_disks: ['C:'],
  install_game: null,
  load_games_data: '{}',
  save_game_data: null,
  delete_game_data: null,
  get_saved_token: null,
  install_status: null,
  cancel_install: false,
  verify_game: { missing: [], changed: [] },
  // The test archives' addresses lead nowhere: their sizes cannot be read.
  get_archive_sizes: null,
  get_download_cache: { bytes: 0 },
  // Nothing played, nothing earned, nothing waiting for the account service.
  get_playtime: { totalSeconds: 0, lastPlayed: null, sessions: [], running: false },
  get_achievements: [],
  get_player_summary: { totalSeconds: 0, gamesPlayed: 0, achievements: 0 },
  get_unsent_progress: { sessions: [], achievements: [] },
  mark_progress_sent: null,
};

const REJECT = Symbol('reject');
const HANG = Symbol('hang');
const MALFORMED = Symbol('malformed');
const ABORT = Symbol('abort');

export const reject = (text) => ({ [REJECT]: String(text) });
export const hang = () => ({ [HANG]: true });
export const malformed = () => ({ [MALFORMED]: true });
export const abort = () => ({ [ABORT]: true });

// A host call or backend request held open until the test settles it (see pending()).
export function pending() {
  let settled = false;
  let outcome;
  const waiters = [];
  const watchers = [];
  const wake = () => {
    for (const w of watchers.splice(0)) {
      if (gate.waiting >= w.count) w.resolve();
      else watchers.push(w);
    }
  };
  const settle = (value) => {
    if (settled) return;
    settled = true;
    outcome = value;
    for (const resolve of waiters.splice(0)) resolve(outcome);
    gate.waiting = 0;
  };
  // The answer function the harness calls for each invoke or request.
  const gate = () => {
    if (settled) return outcome;
    gate.waiting++;
    const answer = new Promise((resolve) => waiters.push(resolve));
    wake();
    return answer;
  };
  gate.waiting = 0;
  gate.resolve = (value) => settle(value);
  gate.reject = (text) => settle(reject(text));
  gate.until = (count) =>
    new Promise((resolve) => {
      watchers.push({ count, resolve });
      wake();
    });
  return gate;
}

// Polls check() from the test side until it holds (see the notes at the top).
export async function until(check, { timeout = 30000, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(what + ' not reached within ' + timeout + ' ms');
    await new Promise((r) => setTimeout(r, 20));
  }
}

// ---------------------------------------------------------------------------
// Page folder and its static server
// ---------------------------------------------------------------------------

// ORV_PAGE_DIR, else the most recently assembled build*/page folder of the repo.
export function findPageDir() {
  if (process.env.ORV_PAGE_DIR) return process.env.ORV_PAGE_DIR;
  const candidates = readdirSync(REPO_ROOT)
    .filter((d) => d.startsWith('build'))
    .map((d) => path.join(REPO_ROOT, d, 'page'))
    .filter((d) => existsSync(path.join(d, 'index.html')))
    .sort((a, b) => statSync(path.join(b, 'index.html')).mtimeMs - statSync(path.join(a, 'index.html')).mtimeMs);
  if (!candidates.length) throw new Error('no assembled page: build the orv_page target or set ORV_PAGE_DIR');
  return candidates[0];
}

// The backend base URL compiled into the page (the SERVER_URL constant of its
// server link script).
export function findBackendBase(pageDir) {
  const env = process.env.ORV_BACKEND_URL;
  if (env) return env.replace(/\/$/, '');
  try {
    const js = readFileSync(path.join(pageDir, 'server_link.js'), 'utf8');
    const m = js.match(/SERVER_URL\s*[=:]\s*['"](https?:\/\/[^'"]+)['"]/);
    if (m) return m[1].replace(/\/$/, '');
  } catch {
    // fall through
  }
  return 'http://127.0.0.1:3000';
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// Serves the page folder by path (the query is ignored, as in the launcher) on an
// ephemeral port of 127.0.0.1. Resolves to { url, close }.
export function startPageServer(pageDir) {
  const root = path.resolve(pageDir);
  const server = createServer(async (req, res) => {
    let rel;
    try {
      rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (rel === '/') rel = '/index.html';
    const file = path.resolve(root, '.' + rel);
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const data = await readFile(file);
      res.writeHead(200, {
        'Content-Type': (MIME[path.extname(file)] || 'application/octet-stream') + '; charset=utf-8',
        'Cache-Control': 'no-store',
      });
      res.end(data);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve, reject_) => {
    server.once('error', reject_);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise((r) => server.close(() => r())),
      });
    });
  });
}

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
}

// ---------------------------------------------------------------------------
// Page-side pieces (run inside the browser before any page script)
// ---------------------------------------------------------------------------

function installFakeBridge() {
  const listeners = new Map();
  const unwrap = (reply) => {
    if (reply && 'err' in reply) return Promise.reject(reply.err);
    return reply ? reply.ok : null;
  };
  window.__orvFakeBridge = {
    emit(event, payload) {
      for (const handler of Array.from(listeners.get(event) || [])) handler({ event, payload });
    },
    count(event) {
      return (listeners.get(event) || new Set()).size;
    },
  };
  window.hostBridge = {
    invoke(command, args) {
      return window.__orvBridgeInvoke(command, args === undefined ? null : args).then(unwrap);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (e) => handler(e);
      listeners.get(event).add(entry);
      return Promise.resolve(() => listeners.get(event).delete(entry));
    },
    openExternal(url) {
      return window.__orvBridgeOpen(String(url));
    },
    confirm(text) {
      return window.__orvBridgeConfirm(String(text));
    },
  };
}

// Records every toast the page shows (a div of class "toast" added to the body).
function recordToasts() {
  window.__orvToasts = [];
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.nodeType !== 1 || node.parentNode !== document.body || !node.classList.contains('toast')) continue;
        const type = ['success', 'error', 'info'].find((k) => node.classList.contains('toast-' + k));
        window.__orvToasts.push([node.textContent, type]);
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// Records every screen the page asks navigate() for. The wrapper goes in just before
// the page's own start-up handler runs (this handler was registered first), and every
// caller reaches navigate through the global object, so each call is seen.
function recordScreens() {
  window.__orvScreens = [];
  document.addEventListener('DOMContentLoaded', () => {
    const real = window.navigate;
    if (typeof real !== 'function') return;
    window.navigate = function (screen, ...rest) {
      window.__orvScreens.push(screen);
      return real.call(this, screen, ...rest);
    };
  });
}

function dropStartup() {
  const add = Document.prototype.addEventListener;
  Document.prototype.addEventListener = function (type, ...rest) {
    if (type === 'DOMContentLoaded') return undefined;
    return add.call(this, type, ...rest);
  };
}

function seedStorage(entries) {
  // Only on the first load of this context, so a reload sees what the page stored.
  if (sessionStorage.getItem('__orv_seeded')) return;
  sessionStorage.setItem('__orv_seeded', '1');
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
}

// ---------------------------------------------------------------------------
// Fake host bridge (node side)
// ---------------------------------------------------------------------------

async function resolveAnswer(answer, arg, call) {
  let value = answer;
  if (typeof value === 'function') value = await value(arg, call);
  return value;
}

function makeBridge(table, confirmAnswer) {
  const answers = { ...DEFAULT_BRIDGE_ANSWERS, ...table };
  const bridge = {
    calls: [],
    emitted: [],
    confirms: [],
    opened: [],
    confirmAnswer,
    page: null,
    invokes(command) {
      return bridge.calls.filter((c) => c.command === command).map((c) => c.args);
    },
    answer(command, answer) {
      answers[command] = answer;
    },
    setConfirm(value) {
      bridge.confirmAnswer = value;
    },
    async emit(event, payload) {
      bridge.emitted.push({ event, payload });
      await bridge.page.evaluate(([e, p]) => window.__orvFakeBridge.emit(e, p), [event, payload]);
    },
    async listening(event) {
      return bridge.page.evaluate((e) => window.__orvFakeBridge.count(e), event);
    },
    async handleInvoke(command, args) {
      const call = { command, args };
      bridge.calls.push(call);
      if (!(command in answers)) return { err: 'unknown command: ' + command };
      try {
        const value = await resolveAnswer(answers[command], args, call);
        if (value && value[HANG]) return new Promise(() => {});
        if (value && typeof value === 'object' && REJECT in value) return { err: value[REJECT] };
        return { ok: value === undefined ? null : value };
      } catch (e) {
        return { err: e && e.message ? e.message : String(e) };
      }
    },
  };
  return bridge;
}

// ---------------------------------------------------------------------------
// Backend routes (node side)
// ---------------------------------------------------------------------------

function makeBackend(base, table) {
  const routes = { ...table };
  const backend = {
    base,
    bases: new Set([base]),
    requests: [],
    requestsTo(p, method) {
      return backend.requests.filter((r) => r.path === p && (!method || r.method === method));
    },
    on(key, answer) {
      routes[key] = answer;
    },
    // Also answer requests to another base URL (after a configuration moves it).
    addBase(url) {
      backend.bases.add(url.replace(/\/$/, ''));
    },
    matches(url) {
      for (const b of backend.bases) if (url.startsWith(b + '/') || url === b) return true;
      return false;
    },
    async handle(route) {
      const req = route.request();
      const url = new URL(req.url());
      const record = {
        method: req.method(),
        path: url.pathname,
        url: req.url(),
        headers: await req.allHeaders(),
        body: req.postData(),
      };
      backend.requests.push(record);
      const key = `${record.method} ${record.path}`;
      let answer = key in routes ? routes[key] : routes[record.path];
      if (answer === undefined) {
        answer = record.path === '/ping' ? { json: { ok: true } } : { status: 404, json: { error: 'not found' } };
      }
      let reply;
      try {
        reply = await resolveAnswer(answer, record, record);
      } catch (e) {
        reply = { status: 500, json: { error: String(e && e.message) } };
      }
      if (reply && reply[HANG]) return; // never answered
      // The page may have given the request up (its time limit) while the test held
      // the answer: answering it then is no error of the test.
      const quietly = (p) => p.catch(() => {});
      if (reply && reply[ABORT]) return quietly(route.abort('failed'));
      const cors = {
        'access-control-allow-origin': '*',
        'access-control-allow-headers': '*',
        'access-control-allow-methods': 'GET, POST, OPTIONS',
      };
      if (reply && reply[MALFORMED]) {
        return quietly(route.fulfill({ status: 200, headers: cors, contentType: 'application/json', body: '{not json' }));
      }
      const r = reply || {};
      const body = r.body !== undefined ? r.body : JSON.stringify(r.json === undefined ? {} : r.json);
      return quietly(route.fulfill({
        status: r.status || 200,
        headers: { ...cors, ...(r.headers || {}) },
        contentType: r.contentType || 'application/json',
        body,
      }));
    },
  };
  return backend;
}

// ---------------------------------------------------------------------------
// A failing test's report
// ---------------------------------------------------------------------------

// Writes what each page of a failed test showed: a screenshot (into
// $ORV_TEST_ARTIFACTS, ctest: <build>/test-artifacts), the screen, toasts, host calls
// and events, backend requests, console errors and the page's text.
async function reportFailure(testName, opened) {
  const dir = process.env.ORV_TEST_ARTIFACTS || tmpdir();
  mkdirSync(dir, { recursive: true });
  const lines = [`--- what the page showed when "${testName}" failed ---`];
  const tail = (list, n) => list.slice(-n);
  for (const [k, o] of opened.entries()) {
    if (!o.page) continue;
    const within = (promise) => Promise.race([promise, new Promise((_, fail) => setTimeout(() => fail(new Error('no answer in 5 s')), 5000))]);
    const name = `${testName.replace(/[^\w.-]+/g, '_').slice(0, 80)}-${process.pid}-${k + 1}.png`;
    try {
      await within(o.page.screenshot({ path: path.join(dir, name) }));
      lines.push(`page ${k + 1}: ${path.join(dir, name)}`);
    } catch (e) {
      lines.push(`page ${k + 1}: no screenshot (${e.message})`);
    }
    try {
      const st = await within(o.page.evaluate(() => ({
        screen: typeof currentScreen === 'string' ? currentScreen : null,
        screens: window.__orvScreens || [],
        toasts: (window.__orvToasts || []).map(([text, type]) => `[${type}] ${text}`),
        text: (document.body ? document.body.innerText : '').replace(/\s+\n/g, '\n').slice(0, 2000),
      })));
      lines.push(`screen: ${st.screen}`, `screens asked for: ${st.screens.join(' → ')}`, `toasts (${st.toasts.length}):`, ...st.toasts.map((x) => '  ' + x));
      lines.push('page text:', ...st.text.split('\n').filter(Boolean).map((l) => '  ' + l));
    } catch (e) {
      lines.push(`page state: ${e.message}`);
    }
    const json = (v) => { try { return JSON.stringify(v).slice(0, 300); } catch { return String(v); } };
    lines.push(`host calls (${o.bridge.calls.length}, the last 40):`, ...tail(o.bridge.calls, 40).map((c) => `  ${c.command} ${json(c.args)}`));
    lines.push(`host events sent (${o.bridge.emitted.length}, the last 40):`, ...tail(o.bridge.emitted, 40).map((e) => `  ${e.event} ${json(e.payload)}`));
    lines.push(`backend requests (${o.backend.requests.length}, the last 30):`, ...tail(o.backend.requests, 30).map((r) => `  ${r.method} ${r.path}`));
    const problems = o.consoleMessages.filter((m) => m.type === 'error' || m.type === 'warning');
    lines.push(`console errors and warnings (${problems.length}):`, ...tail(problems, 20).map((m) => `  ${m.type}: ${m.text}`));
    lines.push(`page errors (${o.pageErrors.length}):`, ...o.pageErrors.map((e) => `  ${e.message}`));
  }
  console.error(lines.join('\n'));
}

// ---------------------------------------------------------------------------
// Harness
// ---------------------------------------------------------------------------

// Registers the file's hooks: one page server and one browser for all tests of the
// file, a fresh context per open(), closed after each test.
export function usePageHarness() {
  const state = { browser: null, server: null, pageDir: null, backendBase: null, open: [] };

  before(async () => {
    state.pageDir = findPageDir();
    state.backendBase = findBackendBase(state.pageDir);
    state.server = await startPageServer(state.pageDir);
    state.browser = await launchBrowser();
  });
  afterEach(async (t) => {
    const opened = state.open.splice(0);
    if (!t.passed) await reportFailure(t.name, opened);
    await Promise.all(opened.map((o) => o.context.close().catch(() => {})));
  });
  after(async () => {
    if (state.browser) await state.browser.close();
    if (state.server) await state.server.close();
  });

  return {
    get pageDir() {
      return state.pageDir;
    },
    get pageUrl() {
      return state.server.url;
    },
    async open(options = {}) {
      const context = await state.browser.newContext({ viewport: VIEWPORT, locale: 'ru-RU' });
      const opened = { context };
      state.open.push(opened);
      const bridge = makeBridge(options.bridge || {}, options.confirm === undefined ? true : options.confirm);
      const backend = makeBackend(state.backendBase, options.backend || {});

      if (options.bridge) {
        await context.exposeFunction('__orvBridgeInvoke', (command, args) => bridge.handleInvoke(command, args));
        await context.exposeFunction('__orvBridgeOpen', (url) => {
          bridge.opened.push(url);
        });
        await context.exposeFunction('__orvBridgeConfirm', (text) => {
          bridge.confirms.push(text);
          return bridge.confirmAnswer;
        });
        await context.addInitScript(installFakeBridge);
      }
      await context.addInitScript(recordToasts);
      // Before dropStartup, which would refuse its start-up handler.
      await context.addInitScript(recordScreens);
      if (options.boot === false) await context.addInitScript(dropStartup);
      if (options.storage) await context.addInitScript(seedStorage, options.storage);
      await context.route((url) => backend.matches(url.href), (route) => backend.handle(route));

      const page = await context.newPage();
      bridge.page = page;
      const consoleMessages = [];
      const pageErrors = [];
      page.on('console', (m) => consoleMessages.push({ type: m.type(), text: m.text() }));
      page.on('pageerror', (e) => pageErrors.push(e));
      Object.assign(opened, { page, bridge, backend, consoleMessages, pageErrors });
      if (options.clock) {
        await page.clock.install(options.clock === true || options.clock === 'paused' ? undefined : options.clock);
        // The clock may only be paused ahead of its time.
        if (options.clock === 'paused') await page.clock.pauseAt(Date.now() + 1000);
      }

      await page.goto(state.server.url + '/index.html');

      return {
        page,
        context,
        bridge,
        backend,
        console: consoleMessages,
        pageErrors,
        eval: (fn, arg) => page.evaluate(fn, arg),
        toasts: () => page.evaluate(() => window.__orvToasts.slice()),
        forgetToasts: () => page.evaluate(() => {
          window.__orvToasts.length = 0;
        }),
        screens: () => page.evaluate(() => window.__orvScreens.slice()),
        navigate: (screen, params) => page.evaluate(([s, p]) => navigate(s, p), [screen, params]),
        pauseClock: async () => {
          // The clock keeps running while we ask it the time: aim a little ahead, retry.
          for (let ahead = 20; ; ahead *= 2) {
            const now = await page.evaluate(() => Date.now());
            try {
              await page.clock.pauseAt(now + ahead);
              return;
            } catch (e) {
              if (ahead > 2000) throw e;
            }
          }
        },
      };
    },
  };
}
