// Gamepads, through the standard Gamepad API and its standard mapping: the d-pad or
// the left stick moves the focus (left and right turn the library's carousel), A
// activates, B goes back or closes, LB and RB switch between the title bar's screens.
// The pads are read every animation frame while at least one is connected; a pad
// connected while the launcher runs is read from its "gamepadconnected" on. The
// focus ring shows where the player is.

// Buttons of the standard mapping.
const _PAD_BUTTONS = { a: 0, b: 1, lb: 4, rb: 5, up: 12, down: 13, left: 14, right: 15 };
// The left stick counts as a d-pad direction beyond this deflection, and lets go
// below the second one, so a stick held near the edge does not flicker.
const _PAD_STICK_ON = 0.5;
const _PAD_STICK_OFF = 0.3;
// A direction held down moves again after this long, then at this pace (ms).
const _PAD_REPEAT_DELAY_MS = 400;
const _PAD_REPEAT_MS = 150;
// The title bar's screens in its order: LB and RB step through them.
const _PAD_SCREENS = ['main', 'news', 'friends', 'notifications', 'profile'];
const _PAD_DIRECTIONS = ['up', 'down', 'left', 'right'];

// What each pad held at its last reading, by pad index: { control: time it took
// effect (pressed or last repeated) }; a control not held is absent.
const _padHeld = new Map();
let _padPolling = false;

// The connected pads with the standard mapping.
function _padList() {
  if (typeof navigator.getGamepads !== 'function') return [];
  let pads;
  try {
    pads = Array.from(navigator.getGamepads() || []);
  } catch (e) {
    return [];
  }
  return pads.filter((p) => p && p.connected !== false && p.mapping === 'standard');
}

function _padButton(pad, index) {
  const b = pad.buttons && pad.buttons[index];
  if (!b) return false;
  return typeof b === 'object' ? b.pressed === true || b.value > 0.5 : b > 0.5;
}

// The controls a pad holds now: button names, and the d-pad directions of its
// buttons and its left stick.
function _padControls(pad, held) {
  const now = new Set();
  for (const [name, index] of Object.entries(_PAD_BUTTONS)) if (_padButton(pad, index)) now.add(name);
  const axes = pad.axes || [];
  const stick = (value, negative, positive) => {
    const v = Number(value) || 0;
    const on = (name) => Math.abs(v) > (held[name] !== undefined ? _PAD_STICK_OFF : _PAD_STICK_ON);
    if (v < 0 && on(negative)) now.add(negative);
    if (v > 0 && on(positive)) now.add(positive);
  };
  stick(axes[0], 'left', 'right');
  stick(axes[1], 'up', 'down');
  return now;
}

// One reading of every pad: each control pressed since the last reading acts once;
// a direction held on repeats.
function _padPoll(time) {
  const pads = _padList();
  if (!pads.length) {
    _padPolling = false;
    _padHeld.clear();
    return;
  }
  const seen = new Set();
  for (const pad of pads) {
    seen.add(pad.index);
    const held = _padHeld.get(pad.index) || {};
    const now = _padControls(pad, held);
    const next = {};
    for (const name of now) {
      if (held[name] === undefined) {
        next[name] = time;
        _padAct(name);
      } else if (_PAD_DIRECTIONS.includes(name) && time - held[name] >= (held[name + '#'] ? _PAD_REPEAT_MS : _PAD_REPEAT_DELAY_MS)) {
        next[name] = time;
        next[name + '#'] = true;
        _padAct(name);
      } else {
        next[name] = held[name];
        if (held[name + '#']) next[name + '#'] = true;
      }
    }
    _padHeld.set(pad.index, next);
  }
  for (const index of Array.from(_padHeld.keys())) if (!seen.has(index)) _padHeld.delete(index);
  requestAnimationFrame(_padPoll);
}

function _padStart() {
  if (_padPolling || !_padList().length) return;
  _padPolling = true;
  requestAnimationFrame(_padPoll);
}

// True while the pad's last reading holds the control (tests wait on it).
function _padHolds(index, control) {
  const held = _padHeld.get(index);
  return !!held && held[control] !== undefined;
}

// ---------------------------------------------------------------------------
// What the controls do
// ---------------------------------------------------------------------------

function _padAct(control) {
  // The ring follows the pad from now on, until the mouse or the keyboard is used.
  document.documentElement.classList.add('pad-nav');
  if (_PAD_DIRECTIONS.includes(control)) _padMove(control);
  else if (control === 'a') _padActivate();
  else if (control === 'b') _goBack();
  else if (control === 'lb') _padSwitchScreen(-1);
  else if (control === 'rb') _padSwitchScreen(1);
}

// Where the pad moves the focus: inside the dialog on top (the developer panel is
// one), else anywhere on the page.
function _padScope() {
  const d = _topDialog();
  return d ? d.el : document.body;
}

function _padFocused(scope) {
  const el = document.activeElement;
  return el && el !== document.body && el.isConnected && scope.contains(el) && _isShown(el) ? el : null;
}

// Where the focus starts when the pad finds none: the dialog's first control, the
// library's centred card, else the screen's first control below the title bar.
function _padStartFocus(scope) {
  if (scope !== document.body) {
    _focusInto(scope);
    return;
  }
  const items = _focusables(document.body);
  const target =
    (currentScreen === 'main' && typeof _centredCard === 'function' && _centredCard()) ||
    items.find((el) => !el.closest('.titlebar')) ||
    items[0];
  if (target) target.focus();
}

function _padMove(direction) {
  const scope = _padScope();
  const from = _padFocused(scope);
  const sideways = direction === 'left' || direction === 'right';
  const onCarousel = !from || from.classList.contains('game-card');
  if (sideways && scope === document.body && currentScreen === 'main' && onCarousel && typeof carouselSlide === 'function') {
    // The focus joins the carousel, and stays on its centre as it turns.
    const card = _centredCard();
    if (!from && card) card.focus({ preventScroll: true });
    carouselSlide(direction === 'left' ? -1 : 1);
    return;
  }
  if (!from) {
    _padStartFocus(scope);
    return;
  }
  const next = _spatialNext(from, direction, _focusables(scope));
  if (next) next.focus();
}

// The control nearest to `from` in a direction: the gap along the direction counts,
// and a sideways miss counts three times as much.
function _spatialNext(from, direction, items) {
  const r = from.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  let best = null;
  let bestScore = Infinity;
  for (const el of items) {
    if (el === from || el.contains(from) || from.contains(el)) continue;
    const q = el.getBoundingClientRect();
    const qx = q.left + q.width / 2;
    const qy = q.top + q.height / 2;
    let gap;
    let miss;
    let offset;
    if (direction === 'right' || direction === 'left') {
      if (direction === 'right' ? qx <= cx + 1 : qx >= cx - 1) continue;
      gap = Math.max(0, direction === 'right' ? q.left - r.right : r.left - q.right);
      miss = Math.max(0, q.top - r.bottom, r.top - q.bottom);
      offset = Math.abs(qy - cy);
    } else {
      if (direction === 'down' ? qy <= cy + 1 : qy >= cy - 1) continue;
      gap = Math.max(0, direction === 'down' ? q.top - r.bottom : r.top - q.bottom);
      miss = Math.max(0, q.left - r.right, r.left - q.right);
      offset = Math.abs(qx - cx);
    }
    const score = gap + 3 * miss + 0.1 * offset;
    if (score < bestScore) {
      best = el;
      bestScore = score;
    }
  }
  return best;
}

// A: the focused control is pressed; a text field takes it as Enter (which sends a
// form where the field has one). Without a focus the pad's start is focused.
function _padActivate() {
  const scope = _padScope();
  const el = _padFocused(scope);
  if (!el) {
    _padStartFocus(scope);
    return;
  }
  const typed = el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && !/^(button|submit|reset|checkbox|radio|file|image)$/i.test(el.type));
  if (typed) {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    return;
  }
  el.click();
}

// LB and RB: the previous or next screen of the title bar, whose button then takes
// the focus. Not from the start-up and error screens (no title bar), nor while a
// dialog holds the player.
function _padSwitchScreen(step) {
  if (_kzIsOpen() || _topDialog()) return;
  if (!document.querySelector('#screen-container .titlebar')) return;
  const n = _PAD_SCREENS.length;
  const i = _PAD_SCREENS.indexOf(currentScreen);
  const next = i < 0 ? (step > 0 ? 0 : n - 1) : (((i + step) % n) + n) % n;
  _keepTitlebarFocus(_PAD_SCREENS[next]);
  navigate(_PAD_SCREENS[next]);
}

window.addEventListener('gamepadconnected', _padStart);
// The mouse or the keyboard takes over from the pad: the browser's own focus-visible
// rule decides about the ring again.
for (const type of ['mousedown', 'keydown']) {
  window.addEventListener(
    type,
    (e) => {
      if (e.isTrusted) document.documentElement.classList.remove('pad-nav');
    },
    true
  );
}
_padStart();
