// Small helpers of every page script: waiting, ids, and turning untrusted values
// (server replies, host answers) into text.

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Six decimal digits: a whole number drawn uniformly from 100000 to 999999.
function generateId() {
  return String(100000 + Math.floor(Math.random() * 900000));
}

function _isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A value as display text: empty for undefined and null.
function _plainText(v) {
  return v === undefined || v === null ? '' : String(v);
}

// The text of a failure: host rejections are plain texts, thrown errors carry a message.
function _errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}
