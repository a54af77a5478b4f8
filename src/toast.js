// Toasts: transient messages at the bottom centre of the window. Screen readers hear
// each one: errors at once, the others when they are done speaking.

const _TOAST_SHOW_MS = 2500;
const _TOAST_FADE_MS = 400;

// Shows a message of type "info" (the default), "success" or "error". Toasts are not
// queued: a newer one covers an older one in the same place.
function showToast(msg, type = 'info') {
  const kind = type === 'success' || type === 'error' ? type : 'info';
  const el = _el('div', { className: 'toast toast-' + kind, text: msg });
  document.body.appendChild(el);
  _announce(msg, kind === 'error');
  setTimeout(() => {
    el.style.opacity = '0';
    setTimeout(() => el.remove(), _TOAST_FADE_MS);
  }, _TOAST_SHOW_MS);
}
