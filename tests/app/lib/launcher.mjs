// Drives the real launcher for whole-app tests: a private Xvfb display, WebKitWebDriver
// on a free port and one WebDriver session whose browser is orv-launcher --automation.
// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, TMPDIR and XDG_DESKTOP_DIR point
// into a fresh temp folder (launcher.home), so tests never see the real user's files.
//
//   import { launch } from './lib/launcher.mjs';
//   const app = await launch();                    // binary from env ORV_LAUNCHER
//   try {
//     await app.waitForBridge();                   // page loaded, hostBridge present
//     const r = await app.invoke('ping_server', { url });  // { ok: true, value } or { ok: false, error }
//     const title = await app.executeScript('return document.title');
//     const el = await app.findElement('#screen-container');
//     await app.click(el); await app.sendKeys(el, 'text');
//     await app.presetConfirm(true);               // hostBridge.confirm answers true without a dialog
//     const png = await app.screenshot();          // Buffer
//     await app.closeWindow();
//     const status = await app.waitForExit();      // exit status of the launcher
//   } finally {
//     await app.stop();                            // always: kills everything, removes the temp folder
//   }
//
// A failing test explains itself: stop() keeps the launcher's last state (a PNG of the
// window, the screen, the toasts shown and the host events received since
// waitForBridge(), what the driver printed, and every demo game's launched.txt under
// the home folder), and when the test fails it is written to the test's output, the
// PNG into $ORV_TEST_ARTIFACTS (ctest: <build>/test-artifacts).
//
// launch({ env, files }) adds environment variables and can pre-create files under the
// home folder ({ '.config/dud.edodiroridu.duz/games.json': '{}' }). The launcher binds
// the loopback API port 7432, so app tests run one at a time (ctest RESOURCE_LOCK).
//
// launch({ home }) runs in a home folder the test made (mkdtempSync) and keeps it at
// stop(), so a second launch there is a restart: same local storage, same files. The
// test removes that folder itself.
//
// Backend: the page's backend base URL is compiled in (CMake ORV_SERVER_URL). Test
// builds (ORV_TEST_HOOKS) take env ORV_TEST_SERVER_URL instead, so a test points the
// launcher at its own backend: launch({ env: { ORV_TEST_SERVER_URL: backend.url } })
// with startBackend() from tests/support/backend.mjs. Without one, launch() points it
// at a port of its own that refuses every connection (no backend), never at the
// built-in address, where another test's or the developer's backend may listen.
//
// Secret store: the launcher keeps the session token in the Secret Service. Without a
// D-Bus session (the default here) it keeps it in memory only; startSecretService()
// in lib/secret_service.mjs gives a private, unlocked keyring to pass in with env.
import { afterEach } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { createServer as createHttpServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

// Longest wait for one WebDriver command's answer.
const REQUEST_LIMIT_MS = 60000;
// Longest wait for a new session: the launcher starting and showing its window.
const SESSION_LIMIT_MS = 90000;

// Every process started here, killed when this node process ends however it ends,
// and the launchers the driver started (their pid files in the homes below), which
// would otherwise outlive a test file that ran out of time.
const children = new Set();
const launcherHomes = new Set();
// Kills the launcher whose pid file is in `home`, if there is one.
function killLauncherOf(home) {
  try { process.kill(Number(readFileSync(join(home, 'launcher.pid'), 'utf8')), 'SIGKILL'); } catch { /* none or gone */ }
}
process.on('exit', () => {
  for (const home of launcherHomes) killLauncherOf(home);
  for (const pid of children) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
});
function track(proc) {
  if (proc.pid) children.add(proc.pid);
  proc.once('exit', () => children.delete(proc.pid));
  return proc;
}

export const launcherBinary = () => {
  const bin = process.env.ORV_LAUNCHER;
  if (!bin) throw new Error('ORV_LAUNCHER (path of orv-launcher) is not set');
  return bin;
};

// Whether nothing listens on a loopback port now.
function portIsFree(port) {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

// A port for WebKitWebDriver, which must be told one. It is taken below the system's
// range of ephemeral ports (32768 and up), from which every other test's server
// (listening on port 0) gets its port, so nothing else takes it before the driver
// binds it; whole-app tests run one at a time.
async function driverPort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    if (await portIsFree(port)) return port;
  }
}

// A port on the loopback address that answers every connection by closing it at once:
// a backend address that is reserved for this launcher and that nothing serves.
function refusingPort() {
  return new Promise((resolve, reject) => {
    const srv = createServer((socket) => socket.resetAndDestroy());
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

// Starts Xvfb on the first free display number; resolves with { proc, display }.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const proc = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
    let out = '', err = '';
    proc.stderr.on('data', (d) => { err += d; });
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ proc, display: ':' + out.trim() });
    });
    proc.once('error', reject);
    proc.once('exit', (code) => reject(new Error(`Xvfb exited (${code}): ${err}`)));
  });
}

function homeEnv(home) {
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    TMPDIR: join(home, 'tmp'),
    XDG_DESKTOP_DIR: join(home, 'Desktop'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

// The launcher under WebKitWebDriver runs through this wrapper, which records its
// pid and exit status so that tests can check how it ended.
function writeWrapper(home, binary) {
  const path = join(home, 'run-launcher.sh');
  writeFileSync(path, `#!/bin/sh
"${binary}" "$@" &
child=$!
echo $child > "${home}/launcher.pid"
trap 'kill -TERM $child 2>/dev/null' TERM INT HUP
wait $child
status=$?
while kill -0 $child 2>/dev/null; do wait $child; status=$?; done
echo $status > "${home}/launcher.status"
exit $status
`);
  chmodSync(path, 0o755);
  return path;
}

class Launcher {
  constructor(fields) { Object.assign(this, fields); }

  async #request(method, path, body) {
    // No WebDriver command of these tests takes long; one that gets no answer (the
    // window went away under it) fails here with its name instead of hanging the file.
    let res;
    try {
      res = await fetch(`${this.driverUrl}${path}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(REQUEST_LIMIT_MS),
      });
    } catch (e) {
      throw new Error(`WebDriver ${method} ${path}: ${e.name === 'TimeoutError' ? `no answer in ${REQUEST_LIMIT_MS / 1000} s` : e.message}`);
    }
    const json = await res.json().catch(() => ({}));
    if (!res.ok) {
      const v = json.value || {};
      throw new Error(`WebDriver ${method} ${path}: ${v.error || res.status}: ${v.message || ''}`);
    }
    return json.value;
  }

  #session(method, path, body) { return this.#request(method, `/session/${this.sessionId}${path}`, body); }

  static #source(script) { return typeof script === 'function' ? `return (${script}).apply(null, arguments)` : script; }

  // Runs a script in the page; a function is called with args. Returns its result.
  executeScript(script, ...args) {
    return this.#session('POST', '/execute/sync', { script: Launcher.#source(script), args });
  }

  // Runs a script whose last argument is the callback that ends it (W3C async script).
  executeAsyncScript(script, ...args) {
    return this.#session('POST', '/execute/async', { script, args });
  }

  // hostBridge.invoke in the page; resolves { ok: true, value } or { ok: false, error }.
  invoke(command, args = {}) {
    return this.executeAsyncScript(`const done = arguments[arguments.length - 1];
      hostBridge.invoke(arguments[0], arguments[1]).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({ ok: false, error }));`, command, args);
  }

  // Closes the window through hostBridge.invoke('close_window') and resolves with the
  // time (Date.now()) the page was told to. The page is told only after WebDriver has
  // answered the script that arms it: a window that closes while an answer is still on
  // its way takes that answer with it, and the driver waits for it forever.
  async closeWindow() {
    const held = [];
    const gate = createHttpServer((req, res) => held.push(res));
    await new Promise((r) => gate.listen(0, '127.0.0.1', r));
    try {
      await this.executeScript(`fetch(arguments[0], { mode: 'no-cors' }).catch(() => {})
        .then(() => hostBridge.invoke('close_window'));`, `http://127.0.0.1:${gate.address().port}/close`);
      await this.waitFor(() => held.length > 0, 20000, 20);
      const toldAt = Date.now();
      for (const res of held) res.end();
      return toldAt;
    } finally {
      gate.close();
      gate.closeAllConnections?.();
    }
  }

  // Test builds: every hostBridge.confirm question gets `answer` (null: show the dialog again).
  presetConfirm(answer) {
    return this.executeAsyncScript(`const done = arguments[arguments.length - 1];
      hostBridge.testing.presetConfirm(arguments[0]).then(() => done(null), (e) => done(String(e)));`, answer);
  }

  // Waits until the page has loaded and hostBridge exists, then starts recording the
  // toasts shown and the host events received (read by lastState()).
  async waitForBridge(timeoutMs = 20000) {
    await this.waitFor(() => this.executeScript(
      'return document.readyState === "complete" && typeof window.hostBridge === "object"'), timeoutMs);
    await this.executeScript(startRecordingInPage, HOST_EVENTS);
    return true;
  }

  // What the window shows and what it went through, for a failing test's report.
  async lastState() {
    const within = (promise) => Promise.race([promise, sleep(20000).then(() => { throw new Error("no answer in 20 s"); })]);
    const state = { driverOutput: (this.driverErr || '').slice(-2000) };
    try { state.png = await within(this.screenshot()); } catch (e) { state.pngError = e.message; }
    try { state.page = await within(this.executeScript(pageStateInPage)); } catch (e) { state.pageError = e.message; }
    state.launched = launchedFiles(this.home);
    return state;
  }

  // Polls fn until it returns a truthy value; returns that value.
  async waitFor(fn, timeoutMs = 10000, intervalMs = 100) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try { last = await fn(); if (last) return last; } catch (e) { last = e; }
      if (Date.now() > end) throw new Error(`timed out waiting (${last instanceof Error ? last.message : last})`);
      await sleep(intervalMs);
    }
  }

  // W3C element reference for the first match of a CSS selector.
  async findElement(css) {
    const v = await this.#session('POST', '/element', { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  async findElements(css) {
    const list = await this.#session('POST', '/elements', { using: 'css selector', value: css });
    return list.map((v) => Object.values(v)[0]);
  }
  click(el) { return this.#session('POST', `/element/${el}/click`, {}); }
  sendKeys(el, text) { return this.#session('POST', `/element/${el}/value`, { text }); }
  elementText(el) { return this.#session('GET', `/element/${el}/text`); }
  windowRect() { return this.#session('GET', '/window/rect'); }
  // The driver's snapshot waits for the window's next drawing, and a window without
  // the GPU's compositing draws only what changed: a still window would never answer.
  // While the shot is taken, a pixel in the corner changes colour every frame between
  // two shades too faint to survive rounding, so there is a drawing to wait for.
  async screenshot() {
    await this.executeScript(startRedrawsInPage);
    try {
      return Buffer.from(await this.#session('GET', '/screenshot'), 'base64');
    } finally {
      await this.executeScript('window.__orvRedraws = false').catch(() => {});
    }
  }

  // Resolves the launcher's exit status once it has ended.
  async waitForExit(timeoutMs = 15000) {
    const file = join(this.home, 'launcher.status');
    await this.waitFor(() => existsSync(file), timeoutMs);
    return Number(readFileSync(file, 'utf8').trim());
  }

  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    if (this.sessionId && !existsSync(join(this.home, 'launcher.status'))) lastStates.push(await this.lastState());
    if (this.refusing) this.refusing.close();
    if (this.sessionId && !existsSync(join(this.home, 'launcher.status')))
      await Promise.race([this.#request('DELETE', `/session/${this.sessionId}`).catch(() => {}), sleep(3000)]);
    killLauncherOf(this.home);
    launcherHomes.delete(this.home);
    for (const p of [this.driver, this.xvfb]) {
      if (p && p.exitCode === null) {
        const gone = new Promise((r) => p.once('exit', r));
        p.kill('SIGKILL');
        await Promise.race([gone, sleep(3000)]);
      }
    }
    if (this.keepHome) return;
    // The web processes may still be writing their caches for a moment.
    try { rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }); } catch { /* left in tmp */ }
  }
}

export async function launch({ env = {}, files = {}, binary = launcherBinary(), home: givenHome } = {}) {
  env = { ...env };
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'orv-app-'));
  const launcher = new Launcher({ home, stopped: false, keepHome: givenHome !== undefined });
  launcherHomes.add(home);
  // A restart in the same home: forget how the last run ended.
  for (const f of ['launcher.pid', 'launcher.status']) rmSync(join(home, f), { force: true });
  try {
    const dirs = homeEnv(home);
    for (const [rel, content] of Object.entries(files)) {
      mkdirSync(dirname(join(home, rel)), { recursive: true });
      writeFileSync(join(home, rel), content);
    }
    const { proc: xvfb, display } = await startXvfb();
    launcher.xvfb = xvfb;
    launcher.display = display;

    if (env.ORV_TEST_SERVER_URL === undefined) {
      launcher.refusing = await refusingPort();
      env.ORV_TEST_SERVER_URL = `http://127.0.0.1:${launcher.refusing.address().port}`;
    }
    const wrapper = writeWrapper(home, binary);
    const driverEnv = { ...process.env };
    delete driverEnv.WAYLAND_DISPLAY;
    delete driverEnv.DBUS_SESSION_BUS_ADDRESS;
    Object.assign(driverEnv, dirs, { DISPLAY: display }, env);
    const port = await driverPort();
    const driver = track(spawn('WebKitWebDriver', [`--port=${port}`],
      { env: driverEnv, stdio: ['ignore', 'ignore', 'pipe'] }));
    launcher.driverErr = '';
    driver.stderr.on('data', (d) => { launcher.driverErr += d; });
    launcher.driver = driver;
    launcher.driverUrl = `http://127.0.0.1:${port}`;
    await launcher.waitFor(async () => {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${launcher.driverErr}`);
      const r = await fetch(`${launcher.driverUrl}/status`);
      return r.ok;
    }, 20000);
    // The driver answers once the launcher's window is up; a launcher that never gets
    // there fails the test here, with what the driver printed, instead of at the file's limit.
    let created;
    try {
      created = await fetch(`${launcher.driverUrl}/session`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({
          capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } } },
        }),
        signal: AbortSignal.timeout(SESSION_LIMIT_MS),
      }).then((r) => r.json());
    } catch (e) {
      const why = e.name === 'TimeoutError' ? `the launcher's window did not come up in ${SESSION_LIMIT_MS / 1000} s` : e.message;
      throw new Error(`cannot start a WebDriver session: ${why}; the driver printed: ${launcher.driverErr.slice(-2000) || 'nothing'}`);
    }
    if (!created.value || !created.value.sessionId)
      throw new Error(`cannot start a WebDriver session: ${JSON.stringify(created.value)}`);
    launcher.sessionId = created.value.sessionId;
    return launcher;
  } catch (e) {
    await launcher.stop();
    throw e;
  }
}

// Runs the launcher directly (no WebDriver) and collects how it ended.
export function runLauncher({ env = {}, args = [], timeoutMs = 20000, binary = launcherBinary() } = {}) {
  return new Promise((resolve, reject) => {
    const proc = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    proc.stdout.on('data', (d) => { stdout += d; });
    proc.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { proc.kill('SIGKILL'); reject(new Error('launcher did not end')); }, timeoutMs);
    proc.once('error', reject);
    proc.once('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal, stdout, stderr }); });
  });
}

// Host events a failing test's report lists.
export const HOST_EVENTS = ['install_progress', 'install_error', 'install_failed', 'achievement', 'playtime_changed'];

// Runs in the page: keeps every toast added to the page and every host event received.
function startRecordingInPage(events) {
  if (window.__orvRecord) return;
  const record = { toasts: [], events: [], eventCount: 0 };
  window.__orvRecord = record;
  const since = performance.now();
  const at = () => Math.round(performance.now() - since);
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes)
        if (node.classList && node.classList.contains('toast'))
          record.toasts.push(`${at()} ms [${node.className}] ${node.textContent}`);
  }).observe(document.body, { childList: true });
  for (const name of events) {
    window.hostBridge.listen(name, (e) => {
      record.eventCount++;
      record.events.push(`${at()} ms ${name} ${JSON.stringify(e.payload)}`);
      // Progress comes in bursts: the newest ones tell what happened last.
      if (record.events.length > 300) record.events.splice(0, record.events.length - 300);
    });
  }
}

// Runs in the page: until window.__orvRedraws is cleared, a faint corner pixel
// changes every frame (see screenshot()).
function startRedrawsInPage() {
  let pixel = document.getElementById('orv-test-redraw');
  if (!pixel) {
    pixel = document.createElement('div');
    pixel.id = 'orv-test-redraw';
    pixel.setAttribute('aria-hidden', 'true');
    pixel.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.body.appendChild(pixel);
  }
  if (window.__orvRedraws) return;
  window.__orvRedraws = true;
  let odd = false;
  (function redraw() {
    if (!window.__orvRedraws) return pixel.remove();
    odd = !odd;
    pixel.style.background = odd ? 'rgba(0, 0, 0, 0.001)' : 'rgba(0, 0, 0, 0.002)';
    requestAnimationFrame(redraw);
  })();
}

// Runs in the page: the screen, the open dialog and what the window says.
function pageStateInPage() {
  const record = window.__orvRecord || { toasts: [], events: [], eventCount: 0 };
  const shown = (id) => { const e = document.getElementById(id); return Boolean(e && !e.classList.contains('hidden')); };
  return {
    screen: typeof currentScreen === 'string' ? currentScreen : null,
    installDialogOpen: shown('modal-install'),
    text: (document.body.innerText || '').replace(/\s+\n/g, '\n').slice(0, 3000),
    visibility: document.visibilityState,
    focused: document.hasFocus(),
    // Animations and transitions not yet over: what a wait for a still window waits on.
    animations: document.getAnimations().slice(0, 20).map((a) => {
      const el = a.effect && a.effect.target;
      const name = a.animationName || a.transitionProperty || a.id || 'animation';
      const where = el ? el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.classList.length ? '.' + Array.from(el.classList).join('.') : '') : '?';
      return `${name} on ${where}: ${a.playState} at ${Math.round(a.currentTime ?? -1)} ms`;
    }),
    toasts: record.toasts,
    events: record.events,
    eventCount: record.eventCount,
  };
}

// launched.txt of every demo game under the home folder, by path.
function launchedFiles(home) {
  const found = {};
  const walk = (dir, depth) => {
    let entries;
    try { entries = readdirSync(dir, { withFileTypes: true }); } catch { return; }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      if (entry.isDirectory() && depth < 6 && !entry.name.startsWith('.')) walk(path, depth + 1);
      else if (entry.isFile() && entry.name === 'launched.txt') {
        try { found[relative(home, path)] = readFileSync(path, 'utf8'); } catch { /* gone */ }
      }
    }
  };
  walk(home, 0);
  return found;
}

// Last states of the launchers a test stopped, reported when the test fails.
const lastStates = [];

function report(testName, states) {
  const dir = process.env.ORV_TEST_ARTIFACTS || tmpdir();
  mkdirSync(dir, { recursive: true });
  const lines = [`--- what the launcher showed when "${testName}" failed ---`];
  states.forEach((state, k) => {
    const name = `${testName.replace(/[^\w.-]+/g, '_').slice(0, 80)}-${process.pid}-${k + 1}`;
    if (state.png) {
      const file = join(dir, `${name}.png`);
      writeFileSync(file, state.png);
      lines.push(`window ${k + 1}: ${file}`);
    } else {
      lines.push(`window ${k + 1}: no screenshot (${state.pngError})`);
    }
    if (state.page) {
      const p = state.page;
      lines.push(`screen: ${p.screen}${p.installDialogOpen ? ' (install dialog open)' : ''}`);
      lines.push(`page: ${p.visibility}, ${p.focused ? 'has the focus' : 'without the focus'}`);
      lines.push(`running animations (${p.animations.length}):`, ...p.animations.map((a) => '  ' + a));
      lines.push(`toasts (${p.toasts.length}):`, ...p.toasts.map((t) => '  ' + t));
      lines.push(`host events (${p.eventCount}, the last ${p.events.length}):`, ...p.events.map((e) => '  ' + e));
      lines.push('window text:', ...p.text.split('\n').filter(Boolean).map((l) => '  ' + l));
    } else {
      lines.push(`page state: ${state.pageError}`);
    }
    for (const [file, text] of Object.entries(state.launched)) lines.push(`${file}:`, ...text.trim().split('\n').map((l) => '  ' + l));
    if (state.driverOutput.trim()) lines.push('driver output (last lines):', ...state.driverOutput.trim().split('\n').map((l) => '  ' + l));
  });
  console.error(lines.join('\n'));
}

afterEach((t) => {
  const states = lastStates.splice(0);
  if (!t.passed && states.length) report(t.name, states);
});
