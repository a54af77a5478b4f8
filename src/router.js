// The screen router and the page's start-up.
//
// Every screen is a template of index.html (one per file of src/screens/, put in by
// the build); navigate copies one at a time into the screen container, runs the
// screen's scripts on its first visit and calls the screen's init function, which
// loads whatever the screen shows. The router knows no screen by name beyond the
// start-up screen. All page scripts share one global namespace, so every name is
// unique across the page's files and all screens.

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
// A screen's scripts run once per page life: the promise of that run, by screen.
const _screenScripts = new Map();
// The screens of the document: name -> name of its init function (init_<name>, every
// hyphen an underscore), one row per screen template; filled at the first navigation.
const _screenInits = new Map();

// Wait between starting the fade-out of the old screen and replacing it (ms).
const _SCREEN_FADE_OUT_MS = 240;
// The unread count is a nicety: it never holds up anything for long.
const _UNREAD_LIMIT_MS = 4000;
// The latest unread-count request; an older reply arriving late is dropped.
let _unreadRequest = 0;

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

// Asks the backend how many notifications are unread and repaints the title bar's
// badge when it answers. Signed out: no request. Any failure keeps the count.
async function _refreshUnreadCount() {
  if (!currentUser) return;
  const request = ++_unreadRequest;
  try {
    const list = await _loadNotifications(_UNREAD_LIMIT_MS);
    if (request !== _unreadRequest) return;
    _setUnreadCount(_countUnread(list));
    _refreshUnreadBadges();
  } catch (e) {
    // No reply, a refusal or not JSON: the badge keeps its count.
  }
}

function _screenTable() {
  if (_screenInits.size === 0) {
    for (const tpl of document.querySelectorAll('template[id^="screen-tpl-"]')) {
      const screen = tpl.id.slice('screen-tpl-'.length);
      _screenInits.set(screen, 'init_' + screen.replace(/-/g, '_'));
    }
  }
  return _screenInits;
}

// Runs the scripts of a screen's template (inline ones and ones loaded by src), in
// order, once per page life; a later visit waits for the first visit's run. Scripts
// loaded by src one after another are fetched together and run in their order.
function _runScreenScripts(screen, scripts) {
  if (!_screenScripts.has(screen)) {
    _screenScripts.set(
      screen,
      (async () => {
        let loading = [];
        for (const src of scripts) {
          const run = document.createElement('script');
          if (src.src) {
            loading.push(
              new Promise((resolve) => {
                run.addEventListener('load', resolve);
                run.addEventListener('error', () => {
                  console.error('Screen script not loaded:', src.getAttribute('src'));
                  resolve();
                });
              }).then(() => run.remove())
            );
            run.async = false;
            run.src = src.getAttribute('src');
            document.body.appendChild(run);
          } else {
            await Promise.all(loading);
            loading = [];
            run.textContent = src.textContent;
            document.body.appendChild(run);
            run.remove();
          }
        }
        await Promise.all(loading);
      })()
    );
  }
  return _screenScripts.get(screen);
}

// Copies the screen's template into the container, runs its scripts on the first
// visit and calls init_<name>(params). Resolves once the screen is in place and its
// init function has been called (an asynchronous init goes on afterwards). The
// unread count is asked for beside the change, never waited for.
async function navigate(screen, params) {
  if (currentScreen) saveFormState(currentScreen);
  _userIsInside = screen !== 'splash';
  _refreshUnreadCount();

  const initName = _screenTable().get(screen);
  const tpl = document.getElementById('screen-tpl-' + screen);
  if (!initName || !(tpl instanceof HTMLTemplateElement)) {
    console.error('Screen template not found:', screen);
    return;
  }

  const container = document.getElementById('screen-container');
  const outgoing = container.querySelector('.screen-wrap');
  // A screen that has what it shows at hand (its template marks it) replaces the old
  // one in the next frame; every other screen waits for the old one to fade.
  if (outgoing && !tpl.content.querySelector('[data-opens-at-once]')) {
    outgoing.style.animation = 'none';
    outgoing.style.transition = 'opacity 0.25s, transform 0.25s';
    // Read layout once so the transition starts from the current state.
    void outgoing.offsetWidth;
    outgoing.style.opacity = '0';
    outgoing.style.transform = 'translateY(6px) scale(0.97)';
    await sleep(_SCREEN_FADE_OUT_MS);
  }

  const wrap = _el('div', { className: 'screen-wrap' }, tpl.content.cloneNode(true));
  // The screen's scripts are run by hand, once per page life; the copies in the
  // fresh mark-up must never run again.
  const scripts = Array.from(wrap.querySelectorAll('script'));
  scripts.forEach((s) => s.remove());
  container.replaceChildren(wrap);
  await _runScreenScripts(screen, scripts);

  currentScreen = screen;

  const init = window[initName];
  if (typeof init === 'function') {
    try {
      init(params);
    } catch (e) {
      console.error(e);
    }
  }

  if (Object.hasOwn(_formState, screen)) restoreFormState(screen);
}

function _onGlobalKey(e) {
  if (e.key === 'F12') {
    e.preventDefault();
    toggleKZ();
  } else if (e.key === 'Escape') {
    closeKZ();
  }
}

// The splash screen shows at once; the stored sign-in is restored beside it (the
// host may take a while to read its secret store), and the splash waits for it
// before leading on.
function _startPage() {
  _sessionRestored = loadSession()
    .catch((e) => console.error(e))
    .then(() => _refreshUnreadCount());
  navigate('splash');
  startPingLoop();
  window.addEventListener('keydown', _onGlobalKey);
}

document.addEventListener('DOMContentLoaded', _startPage);
