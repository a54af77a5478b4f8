// Requests to the backend service. Every call goes through _backendRequest, which
// adds the signed-in player's bearer header, gives up after a time limit, reads the
// reply and sorts failures into three kinds (a _BackendFailure's `kind`):
//   'no-reply'  the request could not be sent, or no reply came within the limit;
//   'refused'   the backend answered with a failure status; `status` and `data` (the
//               reply's JSON, or null when its body is not JSON) come with it;
//   'broken'    a success reply that is not the JSON it should be.
// A 401 to a request sent with the player's token means the session is over: the
// player is signed out and asked to sign in again (session.js), and the request
// fails as 'refused' with `sessionEnded` set, so callers show nothing of their own.

// No request waits longer than this unless it says otherwise.
const _BACKEND_LIMIT_MS = 15000;

class _BackendFailure extends Error {
  constructor(kind, status = 0, data = null) {
    super(kind);
    this.kind = kind;
    this.status = status;
    this.data = data;
    this.sessionEnded = false;
  }
}

// The signed-in player's token; empty when there is none.
function _sessionToken() {
  return currentUser && currentUser.token != null ? String(currentUser.token) : '';
}

// Absolute backend address of a path such as "/notifications".
function _backendUrl(path) {
  return CONFIG.serverUrl + path;
}

// Headers of a request made for the signed-in player: "Bearer " and the token, plus
// the JSON content type when a body goes with it.
function _bearerHeaders(withJsonBody) {
  const headers = { Authorization: 'Bearer ' + _sessionToken() };
  if (withJsonBody) headers['Content-Type'] = 'application/json';
  return headers;
}

// Sends one request and resolves with { ok, status, data }. Options:
//   method     'GET' (default) or 'POST'
//   json       a value sent as the JSON body
//   body       a text body sent unchanged (with headers naming its type)
//   headers    further request headers
//   bearer     send the signed-in player's token
//   limitMs    time limit for the whole exchange, body included
//   read       'json' (default), 'text' or 'none': how a success reply is read
//   anyStatus  resolve whatever the status (the reply is still read), for replies
//              that carry their own error text
// A failure reply's body is always tried as JSON, for its error text.
async function _backendRequest(path, options = {}) {
  const {
    method = 'GET',
    json,
    body,
    headers = {},
    bearer = false,
    limitMs = _BACKEND_LIMIT_MS,
    read = 'json',
    anyStatus = false,
  } = options;
  const token = bearer ? _sessionToken() : null;
  const init = { method, headers: { ...(bearer ? _bearerHeaders(json !== undefined) : {}), ...headers } };
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (body !== undefined) {
    init.body = body;
  }
  const ctrl = new AbortController();
  init.signal = ctrl.signal;
  const timer = setTimeout(() => ctrl.abort(), limitMs);
  try {
    let res;
    try {
      res = await fetch(_backendUrl(path), init);
    } catch (e) {
      throw new _BackendFailure('no-reply');
    }
    if (bearer && res.status === 401) {
      _endExpiredSession(token);
      const failure = new _BackendFailure('refused', 401, null);
      failure.sessionEnded = true;
      throw failure;
    }
    const how = res.ok || anyStatus ? read : 'json';
    let data = null;
    let readable = true;
    if (how !== 'none') {
      try {
        data = how === 'text' ? await res.text() : await res.json();
      } catch (e) {
        if (ctrl.signal.aborted) throw new _BackendFailure('no-reply');
        readable = false;
      }
    }
    if (!res.ok && !anyStatus) throw new _BackendFailure('refused', res.status, readable ? data : null);
    if (!readable) throw new _BackendFailure('broken', res.status);
    return { ok: res.ok, status: res.status, data };
  } finally {
    clearTimeout(timer);
  }
}
