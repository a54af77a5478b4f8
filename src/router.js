// Orv Launcher page script: router, start-up and the functions every screen shares.
//
// All functions and state here are page globals: screens call them from their own
// scripts and from inline handlers in their mark-up. Screens share this one global
// namespace, so every name must be unique across router.js and all screens.
//
// Sections (each owned by one area of the launcher; keep edits inside your section):
//   1. Router and page start-up
//   2. Title bar
//   3. Toasts
//   4. Shared helpers
//   5. Server link and configuration
//   6. Session (signed-in user)
//   7. Developer panel
//   8. Achievements (the pop-up itself lives in index.html's inline script)

// ============================================================================
// 1. Router and page start-up
// ============================================================================

// Name of the screen shown; empty until the first navigation.
let currentScreen = '';
// True while a screen other than splash is shown; read by the probe loop.
let _userIsInside = false;
// In-memory copy of the sign-in forms, so typed values survive a visit to another
// screen. Never written to storage: a reload starts empty.
const _formState = {
  auth: { login: '', pass: '' },
  register: { name: '', pass: '', email: '' },
  code: { digits: ['', '', '', ''] },
};
// Element ids of the plain form fields, by screen and _formState field.
const _FORM_FIELDS = {
  auth: { login: 'a-login', pass: 'a-pass' },
  register: { name: 'r-name', pass: 'r-pass', email: 'r-email' },
};
const _CODE_DIGITS = 4;
// Screens whose script has already run: a screen's script runs once per page life.
const _screenScriptsRun = new Set();

// Wait between starting the fade-out of the old screen and replacing it (ms).
const _SCREEN_FADE_OUT_MS = 240;

function saveFormState(screen) {
  try {
    const fields = _FORM_FIELDS[screen];
    if (fields) {
      for (const [key, id] of Object.entries(fields)) {
        const el = document.getElementById(id);
        _formState[screen][key] = el ? el.value : '';
      }
    } else if (screen === 'code') {
      const boxes = _codeBoxes();
      for (let i = 0; i < _CODE_DIGITS; i++) {
        _formState.code.digits[i] = boxes[i] ? boxes[i].value : '';
      }
    }
  } catch (e) {
    // A screen without its fields saves nothing.
  }
}

// Writes saved values back. Only the value is set: no input event fires, so a
// screen's input handlers do not see restored values.
function restoreFormState(screen) {
  try {
    const fields = _FORM_FIELDS[screen];
    if (fields) {
      for (const [key, id] of Object.entries(fields)) {
        const value = _formState[screen][key];
        const el = document.getElementById(id);
        if (value && el) el.value = value;
      }
    } else if (screen === 'code') {
      const boxes = _codeBoxes();
      _formState.code.digits.forEach((value, i) => {
        if (value && boxes[i]) boxes[i].value = value;
      });
    }
  } catch (e) {
    // Nothing to restore into.
  }
}

function _codeBoxes() {
  return document.querySelectorAll('#screen-container .cbox');
}

// Asks the backend how many notifications are unread, for the title bar badge.
// Signed out: no request. Any failure keeps the previous count.
async function _refreshUnreadCount() {
  if (!currentUser) return;
  try {
    const res = await fetch(_backendUrl('/notifications'), { headers: _bearerHeaders(false) });
    if (!res.ok) return;
    const data = await res.json();
    const list = data ? data.notifications : undefined;
    if (list === undefined || list === null) {
      window._unreadNotifications = 0;
    } else if (Array.isArray(list)) {
      window._unreadNotifications = list.filter(
        (n) => n && typeof n === 'object' && (n.read === false || n.read === undefined)
      ).length;
    }
  } catch (e) {
    // No reply or not JSON: the badge keeps its count.
  }
}

// Copies the screen's template into the container, runs its script on the first
// visit and calls init_<name>(params). Resolves once the screen is in place and its
// init function has been called (an asynchronous init goes on afterwards).
async function navigate(screen, params) {
  if (currentScreen) saveFormState(currentScreen);
  _userIsInside = screen !== 'splash';

  await _refreshUnreadCount();

  const tpl = document.getElementById('screen-tpl-' + screen);
  if (!tpl || !(tpl instanceof HTMLTemplateElement)) {
    console.error('Screen template not found:', screen);
    return;
  }

  const container = document.getElementById('screen-container');
  const outgoing = container.querySelector('.screen-wrap');
  if (outgoing) {
    outgoing.style.animation = 'none';
    outgoing.style.transition = 'opacity 0.25s, transform 0.25s';
    // Read layout once so the transition starts from the current state.
    void outgoing.offsetWidth;
    outgoing.style.opacity = '0';
    outgoing.style.transform = 'translateY(6px) scale(0.97)';
    await sleep(_SCREEN_FADE_OUT_MS);
  }

  const wrap = document.createElement('div');
  wrap.className = 'screen-wrap';
  wrap.appendChild(tpl.content.cloneNode(true));
  // The screen's scripts are run by hand below, once per page life; the copies in
  // the fresh mark-up must never run again.
  const scripts = Array.from(wrap.querySelectorAll('script'));
  scripts.forEach((s) => s.remove());
  container.replaceChildren(wrap);

  if (!_screenScriptsRun.has(screen)) {
    _screenScriptsRun.add(screen);
    for (const src of scripts) {
      const run = document.createElement('script');
      run.textContent = src.textContent;
      document.body.appendChild(run);
      run.remove();
    }
  }

  currentScreen = screen;

  if (screen === 'main') {
    if (typeof loadConfig === 'function') {
      try {
        await loadConfig();
      } catch (e) {
        console.error(e);
      }
    }
    setTimeout(() => {
      if (typeof checkLauncherUpdate === 'function') checkLauncherUpdate();
    }, 2000);
  }

  const init = window['init_' + screen.replace(/-/g, '_')];
  if (typeof init === 'function') {
    try {
      init(params);
    } catch (e) {
      console.error(e);
    }
  }

  if (screen === 'auth' || screen === 'register' || screen === 'code') restoreFormState(screen);
}

function _onGlobalKey(e) {
  if (e.key === 'F12') {
    e.preventDefault();
    if (typeof toggleKZ === 'function') toggleKZ();
  } else if (e.key === 'Escape') {
    if (typeof closeKZ === 'function') closeKZ();
  }
}

async function _startPage() {
  if (typeof loadSession === 'function') {
    try {
      await loadSession();
    } catch (e) {
      console.error(e);
    }
  }
  navigate('splash');
  if (typeof startPingLoop === 'function') startPingLoop();
  window.addEventListener('keydown', _onGlobalKey);
}

document.addEventListener('DOMContentLoaded', _startPage);

// ============================================================================
// 2. Title bar
// ============================================================================

// Material Design icon paths (24 x 24); the news page is the launcher's own.
const _TITLEBAR_BUTTONS = [
  { id: 'main', title: 'Главная', path: 'M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z' },
  {
    id: 'news',
    title: 'Новости',
    path: 'M3 4h18v16H3V4zm2 2v12h14V6H5zm2 3h10v2H7V9zm0 4h7v2H7v-2z',
    evenOdd: true,
  },
  {
    id: 'friends',
    title: 'Друзья',
    path:
      'M16 11c1.66 0 2.99-1.34 2.99-3S17.66 5 16 5c-1.66 0-3 1.34-3 3s1.34 3 3 3zm-8 0c1.66 0 ' +
      '2.99-1.34 2.99-3S9.66 5 8 5C6.34 5 5 6.34 5 8s1.34 3 3 3zm0 2c-2.33 0-7 1.17-7 3.5V19h14v-2.5' +
      'c0-2.33-4.67-3.5-7-3.5zm8 0c-.29 0-.62.02-.97.05 1.16.84 1.97 1.97 1.97 3.45V19h6v-2.5' +
      'c0-2.33-4.67-3.5-7-3.5z',
  },
  {
    id: 'notifications',
    title: 'Уведомления',
    path:
      'M12 22c1.1 0 2-.9 2-2h-4c0 1.1.89 2 2 2zm6-6v-5c0-3.07-1.64-5.64-4.5-6.32V4c0-.83-.67-1.5' +
      '-1.5-1.5s-1.5.67-1.5 1.5v.68C7.63 5.36 6 7.92 6 11v5l-2 2v1h16v-1l-2-2z',
  },
  {
    id: 'profile',
    title: 'Профиль',
    path: 'M12 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm0 2c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z',
  },
];

// Text of the connection indicator; the server link repaints it in place.
function _serverStatusLook(connected) {
  return connected
    ? { text: '● Подключено', color: '#22c55e' }
    : { text: '● Не подключено', color: '#ef4444' };
}

function _badgeText(count) {
  return count > 9 ? '9+' : String(count);
}

// Mark-up of the title bar; screens put it into their own placeholder element.
function titlebarHTML(activeScreen) {
  const status = _serverStatusLook(serverConnected === true);
  const unread = Number(window._unreadNotifications) || 0;
  const buttons = _TITLEBAR_BUTTONS.map((b) => {
    const active = b.id === activeScreen ? ' active' : '';
    const rule = b.evenOdd ? ' fill-rule="evenodd"' : '';
    const badge =
      b.id === 'notifications' && unread > 0 ? `<div class="badge">${_badgeText(unread)}</div>` : '';
    return (
      `<button type="button" id="${b.id}" class="icon-btn${active}" title="${b.title}" onclick="navigate('${b.id}')">` +
      `<svg viewBox="0 0 24 24" fill="currentColor"><path${rule} d="${b.path}"/></svg>${badge}</button>`
    );
  });
  return (
    '<div class="titlebar" data-drag-region>' +
    '<div class="titlebar-left" data-drag-region>' +
    '<span class="titlebar-logo" data-drag-region>Orv Launcher</span>' +
    `<span class="server-status" style="color: ${status.color}">${status.text}</span>` +
    '</div>' +
    `<div class="titlebar-icons">${buttons.join('')}</div>` +
    '</div>'
  );
}

// ============================================================================
// 3. Toasts
// ============================================================================

const _TOAST_SHOW_MS = 2500;
const _TOAST_FADE_MS = 400;

// Shows a transient message at the bottom centre. Toasts are not queued: a newer
// one covers an older one in the same place.
function showToast(msg, type = 'info') {
  const kind = type === 'success' || type === 'error' ? type : 'info';
  const el = document.createElement('div');
  el.className = 'toast toast-' + kind;
  el.textContent = msg === undefined || msg === null ? '' : String(msg);
  document.body.appendChild(el);
  setTimeout(() => {
    el.style.opacity = '0';
    setTimeout(() => el.remove(), _TOAST_FADE_MS);
  }, _TOAST_SHOW_MS);
}

// ============================================================================
// 4. Shared helpers
// ============================================================================

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Six decimal digits: a whole number drawn uniformly from 100000 to 999999.
function generateId() {
  return String(100000 + Math.floor(Math.random() * 900000));
}

// True inside the launcher window; false in a plain browser.
function _hasBridge() {
  return typeof window.hostBridge === 'object' && window.hostBridge !== null;
}

// Absolute backend address of a path such as "/notifications".
function _backendUrl(path) {
  return CONFIG.serverUrl + path;
}

// Headers of a request made for the signed-in user: "Bearer " and the user's token,
// plus the JSON content type when a body goes with it.
function _bearerHeaders(withJsonBody) {
  const token = currentUser && currentUser.token != null ? currentUser.token : '';
  const headers = { Authorization: 'Bearer ' + token };
  if (withJsonBody) headers['Content-Type'] = 'application/json';
  return headers;
}

// POST of a JSON body for the signed-in user; resolves with the fetch Response and
// rejects when the request cannot be sent.
function _postAsUser(path, body) {
  return fetch(_backendUrl(path), {
    method: 'POST',
    headers: _bearerHeaders(true),
    body: JSON.stringify(body),
  });
}

// A yes/no question: the host's native dialog inside the launcher (answered
// asynchronously), the browser's confirm otherwise.
async function _askConfirm(text) {
  if (_hasBridge() && typeof window.hostBridge.confirm === 'function') {
    try {
      return (await window.hostBridge.confirm(text)) === true;
    } catch (e) {
      return false;
    }
  }
  return window.confirm(text);
}

// Disk names from the host; ["C:"] whenever the host has nothing usable to say.
async function getAvailableDisks() {
  if (_hasBridge()) {
    try {
      const disks = await window.hostBridge.invoke('get_available_disks', {});
      if (Array.isArray(disks) && disks.length > 0) return disks;
    } catch (e) {
      // Fall back below.
    }
  }
  return ['C:'];
}

// ============================================================================
// 5. Server link and configuration
// ============================================================================
// The backend base URL (a build setting), the configuration record with the game
// catalogue, the probe loop behind the title bar's indicator, the configuration
// refresh with its maintenance check, and the launcher update banner.

const SERVER_URL = '@ORV_SERVER_URL@';
const LAUNCHER_VERSION = '1.0.0';

// Replaced by a new record at every merge: always read CONFIG afresh.
let CONFIG = {
  serverUrl: SERVER_URL,
  games: [
    { id: 1, title: 'Звёздный рейд', cover: '', installed: false },
    { id: 2, title: 'Тайны подземелий', cover: '', installed: false },
    { id: 3, title: 'Небесные гонки', cover: '', installed: false },
    { id: 4, title: 'Пиксельная ферма', cover: '', installed: false },
    { id: 5, title: 'Осада крепости', cover: '', installed: false },
  ],
};
let serverConnected = false;
let _pingInterval = null;

const _PING_EVERY_MS = 3000;
const _PING_LIMIT_MS = 3000;
const _CONFIG_LIMIT_MS = 4000;
const _MAINT_POLL_MS = 10000;

// GET of a backend path, aborted after limitMs when given. Rejects on no reply.
async function _backendGet(path, limitMs) {
  if (!limitMs) return fetch(_backendUrl(path));
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), limitMs);
  try {
    return await fetch(_backendUrl(path), { signal: ctrl.signal });
  } finally {
    clearTimeout(timer);
  }
}

// Plain-browser probe: GET /ping within its time limit; any failure is "unreachable".
async function _pingDirect(signal) {
  try {
    const res = await fetch(_backendUrl('/ping'), { signal });
    return res.ok;
  } catch (e) {
    return false;
  }
}

function startPingLoop() {
  if (_pingInterval) clearInterval(_pingInterval);
  checkServer();
  _pingInterval = setInterval(checkServer, _PING_EVERY_MS);
}

// The link is lost while the player is inside: back to the splash screen at once.
function _serverLost() {
  _userIsInside = false;
  serverConnected = false;
  _refreshStatusIndicator();
  navigate('splash');
}

async function checkServer() {
  try {
    let reachable;
    if (_hasBridge()) {
      reachable = (await window.hostBridge.invoke('ping_server', { url: CONFIG.serverUrl })) === true;
    } else {
      const ctrl = new AbortController();
      const timer = setTimeout(() => ctrl.abort(), _PING_LIMIT_MS);
      reachable = await _pingDirect(ctrl.signal);
      clearTimeout(timer);
    }
    if (!reachable && _userIsInside) {
      _serverLost();
    } else if (reachable !== serverConnected) {
      serverConnected = reachable;
      _refreshStatusIndicator();
    }
  } catch (e) {
    if (_userIsInside) {
      _serverLost();
    } else if (serverConnected) {
      serverConnected = false;
      _refreshStatusIndicator();
    }
  }
}

function _refreshStatusIndicator() {
  const look = _serverStatusLook(serverConnected === true);
  document.querySelectorAll('.server-status').forEach((el) => {
    el.style.color = look.color;
    el.textContent = look.text;
  });
}

function _isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Builds the next CONFIG from a configuration reply: the current fields, then the
// reply's, the reply winning. Each game keeps its local install fields from the
// previous entry with the same id. At start-up `saved` holds the install records
// stored on this machine (by game id): they come first, a falsy saved value counting
// as absent, and no install is running yet.
function _mergeConfigReply(reply, saved = null) {
  const previous = new Map();
  for (const g of Array.isArray(CONFIG.games) ? CONFIG.games : []) {
    if (_isPlainObject(g)) previous.set(String(g.id), g);
  }
  const next = { ...CONFIG, ...reply };
  if (Array.isArray(reply.games)) {
    next.games = reply.games.filter(_isPlainObject).map((entry) => {
      const old = previous.get(String(entry.id)) || {};
      const rec = saved && _isPlainObject(saved[String(entry.id)]) ? saved[String(entry.id)] : {};
      const local = (field, fallback) => rec[field] || (old[field] ?? fallback);
      return {
        ...entry,
        installed: local('installed', false),
        installedVersion: local('installedVersion', null),
        execPath: local('execPath', entry.execPath ?? ''),
        installPath: local('installPath', ''),
        installing: saved ? false : old.installing ?? false,
        progress: saved ? 0 : old.progress ?? 0,
      };
    });
  } else {
    // Without a catalogue array the screens keep the one they can show.
    next.games = CONFIG.games;
  }
  CONFIG = next;
}

// GET /config and its JSON object; null on any failure.
async function _fetchConfigReply(limitMs) {
  try {
    const res = await _backendGet('/config', limitMs);
    if (!res.ok) return null;
    const data = await res.json();
    return _isPlainObject(data) ? data : null;
  } catch (e) {
    return null;
  }
}

// Maintenance check of loadConfig. True when maintenance is on (no configuration
// load then).
async function _checkMaintenance() {
  let data;
  try {
    const res = await _backendGet('/maintenance');
    if (!res.ok) return false;
    data = await res.json();
  } catch (e) {
    return false;
  }
  if (_isPlainObject(data) && data.enabled === true) {
    if (_hasBridge()) {
      const msg = document.getElementById('maint-msg');
      if (!document.getElementById('maintenance-overlay')) {
        document.body.appendChild(_buildMaintenanceOverlay(data.message));
      } else if (msg) {
        msg.textContent = _plainText(data.message);
      }
      _startMaintenancePoll();
    }
    return true;
  }
  _stopMaintenancePoll();
  _removeMaintenanceOverlay();
  return false;
}

async function loadConfig() {
  try {
    if (await _checkMaintenance()) return;
    const reply = await _fetchConfigReply(_CONFIG_LIMIT_MS);
    if (reply) _mergeConfigReply(reply);
  } catch (e) {
    console.error(e);
  }
}

function _plainText(v) {
  return v === undefined || v === null ? '' : String(v);
}

function _buildMaintenanceOverlay(message) {
  const overlay = document.createElement('div');
  overlay.id = 'maintenance-overlay';
  const sign = document.createElement('div');
  sign.className = 'maint-sign';
  sign.textContent = '⚙️';
  const title = document.createElement('div');
  title.className = 'maint-title';
  title.textContent = 'Технические работы';
  const msg = document.createElement('div');
  msg.id = 'maint-msg';
  msg.textContent = _plainText(message);
  const dots = document.createElement('div');
  dots.className = 'maint-dots';
  for (let i = 0; i < 3; i++) dots.appendChild(document.createElement('span'));
  overlay.append(sign, title, msg, dots);
  return overlay;
}

function _removeMaintenanceOverlay() {
  const overlay = document.getElementById('maintenance-overlay');
  if (overlay) overlay.remove();
}

function _startMaintenancePoll() {
  if (window._maintCheckInterval) return;
  window._maintCheckInterval = setInterval(_pollMaintenance, _MAINT_POLL_MS);
}

function _stopMaintenancePoll() {
  if (window._maintCheckInterval) clearInterval(window._maintCheckInterval);
  window._maintCheckInterval = null;
}

async function _pollMaintenance() {
  try {
    const res = await _backendGet('/maintenance');
    if (!res.ok) return;
    const data = await res.json();
    const msg = document.getElementById('maint-msg');
    if (msg) msg.textContent = _plainText(data.message);
    if (data.enabled !== true) {
      _stopMaintenancePoll();
      _removeMaintenanceOverlay();
      await loadConfig();
      navigate('main');
    }
  } catch (e) {
    // The next tick tries again.
  }
}

async function checkLauncherUpdate() {
  try {
    const res = await _backendGet('/launcher/update?current=' + encodeURIComponent(LAUNCHER_VERSION));
    if (!res.ok) return;
    const data = await res.json();
    if (!_isPlainObject(data) || !data.hasUpdate || !data.url) return;
    if (document.getElementById('launcher-update-banner')) return;
    document.body.appendChild(_buildUpdateBanner(data));
  } catch (e) {
    // No banner.
  }
}

function _openUpdateUrl(url) {
  if (_hasBridge()) window.hostBridge.openExternal(url);
  else window.open(url, '_blank');
}

function _buildUpdateBanner(info) {
  const url = String(info.url);
  const banner = document.createElement('div');
  banner.id = 'launcher-update-banner';
  const row = document.createElement('div');
  row.className = 'upd-row';
  const sign = document.createElement('div');
  sign.className = 'upd-sign';
  sign.textContent = '🚀';
  const col = document.createElement('div');
  const title = document.createElement('div');
  title.className = 'upd-title';
  title.textContent = 'Доступно обновление v' + _plainText(info.version);
  col.appendChild(title);
  if (info.notes) {
    const notes = document.createElement('div');
    notes.className = 'upd-notes';
    notes.textContent = _plainText(info.notes);
    col.appendChild(notes);
  }
  const buttons = document.createElement('div');
  buttons.className = 'upd-buttons';
  const download = document.createElement('button');
  download.type = 'button';
  download.className = 'upd-download';
  download.textContent = '⬇ Скачать';
  download.addEventListener('click', () => _openUpdateUrl(url));
  const later = document.createElement('button');
  later.type = 'button';
  later.className = 'upd-later';
  later.textContent = 'Позже';
  later.addEventListener('click', () => banner.remove());
  buttons.append(download, later);
  col.appendChild(buttons);
  row.append(sign, col);
  banner.appendChild(row);
  return banner;
}

// ============================================================================
// 6. Session (signed-in user)
// ============================================================================
// The signed-in user record, null when nobody is signed in. Inside the launcher the
// record is kept in local storage without its bearer token: the token goes to the
// host, which keeps it in the system's secret store (or only in memory when there
// is none) and hands it back at start-up. In a plain browser, used only during
// development, the whole record stays in local storage.

const _USER_KEY = 'vidadavevuz_user';
const _MAIL_DOMAINS = ['gmail.com', 'yandex.ru', 'yandex.com', 'ya.ru'];
const _MSG_NO_SERVER = 'Нет доступа к серверу. Проверьте подключение';
const _MSG_SYSTEM_FAILURE = 'Сбой в системе. Попробуйте позже';

let currentUser = null;

function _tellHostSignedIn(user) {
  window.hostBridge
    .invoke('set_auth', { username: user.username, token: user.token ?? '' })
    .catch(() => {});
}

function saveSession(user) {
  currentUser = user;
  let stored = user;
  if (_hasBridge() && _isPlainObject(user)) {
    stored = { ...user };
    delete stored.token;
  }
  try {
    localStorage.setItem(_USER_KEY, JSON.stringify(stored));
  } catch (e) {
    // Storage full: the sign-in still holds for this run.
  }
  if (_hasBridge()) _tellHostSignedIn(user);
}

// Restores the signed-in user at page start; resolves once currentUser (with its
// token) is in place and the host has been told.
async function loadSession() {
  const text = localStorage.getItem(_USER_KEY);
  if (text === null) return;
  let user;
  try {
    user = JSON.parse(text);
  } catch (e) {
    currentUser = null;
    return;
  }
  if (!_hasBridge() || user === null) {
    currentUser = user;
    return;
  }
  let token = null;
  try {
    token = await window.hostBridge.invoke('get_saved_token', { username: user.username });
  } catch (e) {
    // No token to restore.
  }
  if (typeof token === 'string') {
    currentUser = { ...user, token };
    _tellHostSignedIn(currentUser);
  } else if (_isPlainObject(user) && typeof user.token === 'string') {
    // A record from before the token moved to the secret store: move it now.
    saveSession(user);
  } else {
    // The token did not survive (no secret store on this machine): sign in again.
    currentUser = null;
    localStorage.removeItem(_USER_KEY);
  }
}

function logout() {
  currentUser = null;
  localStorage.removeItem(_USER_KEY);
  if (_hasBridge()) window.hostBridge.invoke('clear_auth', {}).catch(() => {});
  navigate('profile');
}

// POSTs a sign-in request and reads the reply as JSON whatever its status.
// Rejects with 'no-reply' when the backend cannot be reached and 'broken' when the
// reply is not JSON.
async function _postSignIn(path, body) {
  let res;
  try {
    res = await fetch(_backendUrl(path), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  } catch (e) {
    throw 'no-reply';
  }
  try {
    return { ok: res.ok, data: await res.json() };
  } catch (e) {
    throw 'broken';
  }
}

// The reply's own error text, else the fallback.
function _replyError(data, fallback) {
  const text = _isPlainObject(data) ? data.error : undefined;
  return text ? String(text) : fallback;
}

function _failureText(kind) {
  return kind === 'no-reply' ? _MSG_NO_SERVER : _MSG_SYSTEM_FAILURE;
}

// ============================================================================
// 7. Developer panel
// ============================================================================
// A console for the people who run the backend: view and save the backend
// configuration, try styles and scripts live, rebuild the current screen. Every
// outcome goes to the panel's one-line log, never to a toast.

// Name of the open tab: "config", "css", "js" or "html".
let kzCurrentTab = 'config';

// Files each tab loads when its select holds nothing.
const _KZ_DEFAULT_FILES = { css: 'global.css', js: 'router.js', html: 'screens/splash.html' };

function _kzPanel() {
  return document.getElementById('kz-panel');
}

function kzLog(msg) {
  const line = document.getElementById('kz-log');
  if (line) line.textContent = msg;
  console.log('[KZ]', msg);
}

function toggleKZ() {
  const panel = _kzPanel();
  if (!panel) return;
  if (panel.classList.contains('hidden')) {
    panel.classList.remove('hidden');
    // Restart the slide-up on every show.
    panel.classList.remove('kz-slide-in');
    void panel.offsetWidth;
    panel.classList.add('kz-slide-in');
    kzLog('KZ Panel открыт. F12 или Esc — закрыть.');
    if (kzCurrentTab === 'config') kzLoadConfig();
  } else {
    closeKZ();
  }
}

function closeKZ() {
  const panel = _kzPanel();
  if (panel) panel.classList.add('hidden');
}

function kzTab(name) {
  kzCurrentTab = name;
  document.querySelectorAll('#kz-panel .kz-tab').forEach((tab) => {
    const onclick = tab.getAttribute('onclick') || '';
    tab.classList.toggle('active', onclick.includes("'" + name + "'"));
  });
  document.querySelectorAll('#kz-panel .kz-pane').forEach((pane) => {
    pane.classList.toggle('active', pane.id === 'kz-pane-' + name);
  });
  if (name === 'config') kzLoadConfig();
  else kzLoadFile(name);
}

async function kzLoadConfig() {
  const editor = document.getElementById('kz-config-editor');
  try {
    const res = await fetch(_backendUrl('/config'));
    const text = await res.text();
    if (editor) editor.value = text;
    kzLog('✓ Config загружен с сервера');
  } catch (e) {
    if (editor) editor.value = JSON.stringify(CONFIG, null, 2);
    kzLog('⚠ Сервер недоступен — показан локальный config');
  }
}

async function kzSaveConfig() {
  const editor = document.getElementById('kz-config-editor');
  const text = editor ? editor.value : '';
  try {
    JSON.parse(text);
  } catch (e) {
    kzLog('✗ JSON невалидный: ' + e.message);
    return;
  }
  let res;
  try {
    res = await fetch(_backendUrl('/admin/config'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-KZ-Key': getKZKey() },
      body: text,
    });
  } catch (e) {
    kzLog('✗ Сервер недоступен');
    return;
  }
  if (!res.ok) {
    kzLog('✗ Ошибка сохранения: ' + res.status);
    return;
  }
  kzLog('✓ Config сохранён на сервере');
  if (typeof loadConfig === 'function') {
    try {
      await loadConfig();
    } catch (e) {
      console.error(e);
    }
  }
  if (currentScreen === 'main') navigate('main');
}

// The operator's admin key: the one stored under "kz_key", else asked for each time
// (never stored by the page). Empty when the prompt is cancelled.
function getKZKey() {
  let stored = '';
  try {
    stored = localStorage.getItem('kz_key') || '';
  } catch (e) {
    stored = '';
  }
  if (stored) return stored;
  const entered = window.prompt('KZ Admin Key:');
  return entered || '';
}

async function kzLoadFile(type) {
  const select = document.getElementById('kz-' + type + '-file');
  const file = (select && select.value) || _KZ_DEFAULT_FILES[type];
  const editor = document.getElementById('kz-' + type + '-editor');
  try {
    // The time query keeps a cached copy from being used.
    const res = await fetch(file + '?t=' + Date.now());
    const text = await res.text();
    if (editor) editor.value = text;
    kzLog('✓ Загружено: ' + file);
  } catch (e) {
    kzLog('✗ Не удалось загрузить: ' + file);
  }
}

function kzApplyCSS() {
  let style = document.getElementById('kz-live-style');
  if (!style) {
    style = document.createElement('style');
    style.id = 'kz-live-style';
    document.head.appendChild(style);
  }
  const editor = document.getElementById('kz-css-editor');
  style.textContent = editor ? editor.value : '';
  kzLog('✓ CSS применён (live preview)');
}

// Runs the editor's text inside this function (direct evaluation): it sees and may
// change every page global, while what it declares stays local to the run.
function kzApplyJS() {
  const editor = document.getElementById('kz-js-editor');
  const code = editor ? editor.value : '';
  try {
    eval(code);
    kzLog('✓ JS выполнен');
  } catch (e) {
    kzLog('✗ JS ошибка: ' + (e && e.message !== undefined ? e.message : String(e)));
  }
}

function kzReloadScreen() {
  navigate(currentScreen);
  kzLog('✓ Экран "' + currentScreen + '" перезагружен');
}

// ============================================================================
// 8. Achievements
// ============================================================================
// The listener and showAchievement live in index.html's inline script.
