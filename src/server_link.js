// The page's view of the backend service: the configuration record CONFIG with the
// game catalogue, the probe loop behind the title bar's connection indicator (it
// sends the player back to the start-up screen when the link is lost), and the
// configuration refresh loadConfig with its maintenance check (maintenance.js).

// The backend base URL, a build setting.
const SERVER_URL = '@ORV_SERVER_URL@';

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
// Every showing of the library waits for the configuration, so it is given up soon.
const _CONFIG_LIMIT_MS = 4000;

// Probes waiting for their answer, by kind and address: a probe to an address is
// never started while one to it is pending; a second asker gets the pending answer.
const _pendingProbes = new Map();

function _onceAtATime(key, start) {
  let pending = _pendingProbes.get(key);
  if (!pending) {
    pending = start();
    _pendingProbes.set(key, pending);
    const done = () => {
      if (_pendingProbes.get(key) === pending) _pendingProbes.delete(key);
    };
    pending.then(done, done);
  }
  return pending;
}

// The host's probe (ping_server) of a base URL: its answer, or its rejection.
function _probeHost(url) {
  return _onceAtATime('host ' + url, () => _hostPingServer(url));
}

// GET /ping of a base URL within the probe limit; any failure is "unreachable".
function _probeDirect(url) {
  return _onceAtATime('direct ' + url, async () => {
    const ctrl = new AbortController();
    const timer = setTimeout(() => ctrl.abort(), _PING_LIMIT_MS);
    try {
      const res = await fetch(url + '/ping', { signal: ctrl.signal });
      return res.ok;
    } catch (e) {
      return false;
    } finally {
      clearTimeout(timer);
    }
  });
}

function startPingLoop() {
  if (_pingInterval) clearInterval(_pingInterval);
  checkServer();
  _pingInterval = setInterval(checkServer, _PING_EVERY_MS);
}

// The link is lost while the player is inside: back to the start-up screen at once.
function _serverLost() {
  _userIsInside = false;
  serverConnected = false;
  _refreshStatusIndicator();
  navigate('splash');
}

// One probe of the backend, acted on when it answers. A check while one to the same
// address is pending joins it instead of probing again, so one answer is acted on once.
function checkServer() {
  const url = CONFIG.serverUrl;
  return _onceAtATime('check ' + url, () => _checkServerAt(url));
}

async function _checkServerAt(url) {
  try {
    const reachable = _hasBridge() ? (await _probeHost(url)) === true : await _probeDirect(url);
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

// Builds the next CONFIG from a configuration reply: the current fields, then the
// reply's, the reply winning. Each game keeps its local fields from the previous
// entry with the same id; a running install stays running. At start-up `saved`
// holds the install records stored on this machine (by game id): they come first,
// a falsy saved value counting as absent.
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
        installing: old.installing ?? false,
        progress: old.progress ?? 0,
      };
    });
  } else {
    // Without a catalogue array the screens keep the one they can show.
    next.games = CONFIG.games;
  }
  CONFIG = next;
}

// GET of a backend path whose reply is a JSON object, within the configuration's
// limit: the object, or null on any failure.
async function _fetchObject(path) {
  try {
    const reply = await _backendRequest(path, { limitMs: _CONFIG_LIMIT_MS });
    return _isPlainObject(reply.data) ? reply.data : null;
  } catch (e) {
    return null;
  }
}

function _fetchConfigReply() {
  return _fetchObject('/config');
}

// Maintenance check, then configuration fetch and merge. Never rejects.
async function loadConfig() {
  try {
    if (await _checkMaintenance()) return;
    const reply = await _fetchConfigReply();
    if (reply) _mergeConfigReply(reply);
  } catch (e) {
    console.error(e);
  }
}
