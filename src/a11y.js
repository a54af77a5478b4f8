// Accessibility shared by every screen: what screen readers are told, dialogs that
// keep the keyboard focus inside them and hand it back when they close, the one
// "back" action behind Escape (and the gamepad's B), and the player's wish for less
// motion.

// ---------------------------------------------------------------------------
// Announcements
// ---------------------------------------------------------------------------

// Says a text through one of the two live regions of index.html: polite waits until
// the screen reader is done speaking, assertive interrupts it (errors).
function _announce(text, assertive = false) {
  const region = document.getElementById(assertive ? 'a11y-assertive' : 'a11y-polite');
  const said = _plainText(text);
  if (!region || !said) return;
  // A fresh node every time, so the same text said twice is heard twice.
  region.replaceChildren(_el('div', { text: said }));
}

// ---------------------------------------------------------------------------
// Motion
// ---------------------------------------------------------------------------

// True when the player asked the system for reduced motion: moves then end at once.
function _reducedMotion() {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// ---------------------------------------------------------------------------
// Focus
// ---------------------------------------------------------------------------

const _FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';

// True when el is laid out and visible (not under display: none or visibility: hidden).
function _isShown(el) {
  return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}

// The elements of root that Tab reaches, in document order.
function _focusables(root) {
  return Array.from(root.querySelectorAll(_FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !el.disabled && el.type !== 'hidden' && !el.closest('[inert]') && _isShown(el)
  );
}

// Open dialogs, oldest first: { el, close, opener, fallback }.
const _openDialogs = [];

function _dialogIsOpen(d) {
  return d.el.isConnected && _isShown(d.el);
}

// The open dialog the player sees on top (the highest layer; the newest of a layer).
function _topDialog() {
  for (let i = _openDialogs.length - 1; i >= 0; i--) {
    if (!_dialogIsOpen(_openDialogs[i])) _openDialogs.splice(i, 1);
  }
  let top = null;
  let topZ = -Infinity;
  for (const d of _openDialogs) {
    const z = Number(getComputedStyle(d.el).zIndex) || 0;
    if (z >= topZ) {
      top = d;
      topZ = z;
    }
  }
  return top;
}

// A dialog has just been shown: the element that had the focus is remembered and the
// focus moves in, to what focus() returns or else the dialog's first control.
//   close     what Escape and the gamepad's B do while it is on top
//   fallback  where the focus goes back to when the opener is gone by then
function _dialogOpened(el, { close, focus, fallback } = {}) {
  let d = _openDialogs.find((x) => x.el === el);
  if (!d) {
    d = { el, opener: document.activeElement };
    _openDialogs.push(d);
  }
  d.close = close || null;
  d.fallback = fallback || null;
  _focusInto(el, focus);
  d.start = document.activeElement;
}

// A control the dialog would rather have started on has become ready (it was still
// disabled at the opening): the focus moves to it, unless the player has moved it
// since.
function _dialogFocusReady(el, target) {
  const d = _openDialogs.find((x) => x.el === el);
  if (!d || !target || target.disabled || !_isShown(target)) return;
  const active = document.activeElement;
  if (active !== d.start && active && active !== document.body) return;
  target.focus();
  d.start = target;
}

// Moves the focus into an open dialog, to what pick() returns or its first control.
function _focusInto(el, pick) {
  const target = (pick && pick()) || _focusables(el)[0];
  if (target && _isShown(target)) target.focus();
}

// A dialog has been hidden: when the focus was inside it (or is lost), it goes back
// to the element that had it before, or to the fallback when that one is gone.
function _dialogClosed(el) {
  const i = _openDialogs.findIndex((x) => x.el === el);
  if (i < 0) return;
  const [d] = _openDialogs.splice(i, 1);
  const active = document.activeElement;
  const lost = !active || active === document.body || !active.isConnected || el.contains(active);
  if (!lost) return;
  let back = d.opener && d.opener !== document.body && d.opener.isConnected && _isShown(d.opener) ? d.opener : null;
  if (!back && d.fallback) back = d.fallback();
  if (back) back.focus();
}

// Tab and Shift+Tab go round the controls of the dialog on top.
function _trapTab(e) {
  if (e.key !== 'Tab' || e.defaultPrevented) return;
  const d = _topDialog();
  if (!d) return;
  const items = _focusables(d.el);
  const active = document.activeElement;
  if (!items.length) {
    e.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  let next = null;
  if (!d.el.contains(active)) next = e.shiftKey ? last : first;
  else if (e.shiftKey && active === first) next = last;
  else if (!e.shiftKey && active === last) next = first;
  if (next) {
    e.preventDefault();
    next.focus();
  }
}

// ---------------------------------------------------------------------------
// Back
// ---------------------------------------------------------------------------

// The current screen's own back action (the friend's profile card goes back to the
// profile), valid while that screen is shown.
let _screenBack = null;

function _setScreenBack(action) {
  _screenBack = { screen: currentScreen, action };
}

function _kzIsOpen() {
  const panel = document.getElementById('kz-panel');
  return !!panel && !panel.classList.contains('hidden');
}

// Escape and the gamepad's B: the developer panel closes first, then the dialog on
// top, else the screen goes back. True when something was done.
function _goBack() {
  if (_kzIsOpen()) {
    closeKZ();
    return true;
  }
  const d = _topDialog();
  if (d) {
    if (d.close) d.close();
    return true;
  }
  if (_screenBack && _screenBack.screen === currentScreen) {
    _screenBack.action();
    return true;
  }
  return false;
}

function _onBackKey(e) {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  if (_goBack()) e.preventDefault();
}

document.addEventListener('keydown', _trapTab, true);
document.addEventListener('keydown', _onBackKey);
