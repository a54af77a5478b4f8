// The signed-in player (currentUser, null when nobody is signed in) and the sign-in
// requests of the auth, register and code screens.
//
// Inside the launcher the record is kept in local storage without its bearer token:
// the token goes to the host, which keeps it in the system's secret store (or only in
// memory when there is none) and hands it back at start-up. In a plain browser, used
// only during development, the whole record stays in local storage.

const _USER_KEY = 'vidadavevuz_user';
const _MSG_NO_SERVER = 'Нет доступа к серверу. Проверьте подключение';
const _MSG_SYSTEM_FAILURE = 'Сбой в системе. Попробуйте позже';
const _MSG_SESSION_ENDED = 'Сессия истекла. Войдите снова';

let currentUser = null;

function _tellHostSignedIn(user) {
  _hostSetAuth(user.username, user.token ?? '');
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
  if (_hasBridge()) {
    _tellHostSignedIn(user);
    // What this player played here while the account service was out of reach.
    _syncProgress();
  }
}

// Settles once the stored sign-in has been restored, or found missing, at page start.
let _sessionRestored = Promise.resolve();

// Restores the signed-in player at page start; resolves once currentUser (with its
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
  const token = await _hostSavedToken(user.username);
  if (token !== null) {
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

// Signs the player out on this machine: the record, its stored copy and the host's copy go.
function _forgetSession() {
  currentUser = null;
  localStorage.removeItem(_USER_KEY);
  _hostClearAuth();
}

function logout() {
  _forgetSession();
  navigate('profile');
}

// The backend refused the token a request was sent with (401: expired or unknown).
// When that token is still the player's, the player is signed out and asked to sign
// in again; a late refusal of an earlier session's token changes nothing.
function _endExpiredSession(token) {
  if (!currentUser || _sessionToken() !== token) return;
  _forgetSession();
  showToast(_MSG_SESSION_ENDED, 'error');
  // On the start-up screen the way to sign-in is taken by the screen itself.
  if (_userIsInside) navigate('auth');
}

// POSTs a sign-in request and reads the reply as JSON whatever its status. Rejects
// with 'no-reply' when the backend cannot be reached and 'broken' when the reply is
// not JSON.
async function _postSignIn(path, body) {
  try {
    const reply = await _backendRequest(path, { method: 'POST', json: body, anyStatus: true });
    return { ok: reply.ok, data: reply.data };
  } catch (e) {
    throw e.kind === 'no-reply' ? 'no-reply' : 'broken';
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
