// The kept catalogue: the last configuration reply each backend gave, kept in the web
// view's local storage (one key per backend base URL) so that the library has its
// catalogue when the backend cannot be reached, also after a restart. Local storage
// writes each key whole, so a kept reply is never half written.

const _KEPT_CATALOGUE_KEY = 'orv_catalogue_';

// Keeps a configuration reply of the backend at `url`. A full storage keeps the
// previous one.
function _keepCatalogue(url, reply) {
  try {
    localStorage.setItem(_KEPT_CATALOGUE_KEY + url, JSON.stringify({ savedAt: Date.now(), reply }));
  } catch (e) {
    // The last catalogue kept stays.
  }
}

// The configuration reply last kept for the backend at `url`, or null.
function _keptCatalogue(url) {
  try {
    const kept = JSON.parse(localStorage.getItem(_KEPT_CATALOGUE_KEY + url));
    return _isPlainObject(kept) && _isPlainObject(kept.reply) ? kept.reply : null;
  } catch (e) {
    return null;
  }
}
