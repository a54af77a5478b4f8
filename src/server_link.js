// The page's view of the backend service: the configuration record CONFIG with the
// game catalogue, the probe loop behind the title bar's connection indicator, and the
// configuration refresh loadConfig with its maintenance check (maintenance.js).
//
// Offline play: when the start-up screen finds no backend it leads the player on
// without one (_workingOffline), with the catalogue kept from the last reply
// (kept_catalogue.js) and the install records (install_records.js). The probe loop
// sends the player back through the start-up screen when a link that was there is
// lost, and, while working offline, when the backend answers again, so that the
// fresh catalogue replaces the kept one.

// The backend base URL, a build setting.
const SERVER_URL = '@ORV_SERVER_URL@';

// The built-in titles, shown while no catalogue is known and no game is installed.
const _BUILT_IN_GAMES = [
  { id: 1, title: 'Звёздный рейд', cover: '', installed: false },
  { id: 2, title: 'Тайны подземелий', cover: '', installed: false },
  { id: 3, title: 'Небесные гонки', cover: '', installed: false },
  { id: 4, title: 'Пиксельная ферма', cover: '', installed: false },
  { id: 5, title: 'Осада крепости', cover: '', installed: false },
];

// Replaced by a new record at every merge: always read CONFIG afresh.
let CONFIG = {
  serverUrl: SERVER_URL,
  games: _BUILT_IN_GAMES,
};
let serverConnected = false;
let _pingInterval = null;
// True from the start-up screen's finding no backend until it finds one again: the
// player is inside without a link, and nothing is asked of the backend.
let _workingOffline = false;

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

// The backend answers again while the player works offline: through the start-up
// screen, which loads the fresh catalogue.
function _serverBack() {
  _userIsInside = false;
  navigate('splash');
}

function _setWorkingOffline(offline) {
  _workingOffline = offline;
}

// Acts on one probe's outcome. Offline, a failed probe changes nothing (the player
// stays); a probe that succeeds leads back through the start-up screen.
function _onProbe(reachable) {
  if (_userIsInside && _workingOffline) {
    if (reachable) _serverBack();
  } else if (!reachable && _userIsInside) {
    _serverLost();
  } else if (reachable !== serverConnected) {
    serverConnected = reachable;
    _refreshStatusIndicator();
  }
}

// One probe of the backend, acted on when it answers. A check while one to the same
// address is pending joins it instead of probing again, so one answer is acted on once.
function checkServer() {
  const url = CONFIG.serverUrl;
  return _onceAtATime('check ' + url, () => _checkServerAt(url));
}

async function _checkServerAt(url) {
  let reachable;
  try {
    reachable = _hasBridge() ? (await _probeHost(url)) === true : await _probeDirect(url);
  } catch (e) {
    reachable = false;
  }
  _onProbe(reachable);
}

// Builds the next CONFIG from a configuration reply (null: none) and the install
// records kept on this machine (by game id as text; null: not read): the current
// fields, then the reply's, the reply winning. Each game of the reply keeps its local
// fields from the previous entry with the same id (a running install stays running);
// the records then give the install fields and add the installed games that the
// catalogue does not list (install_records.js).
function _mergeConfigReply(reply, records = null) {
  const previous = new Map();
  for (const g of Array.isArray(CONFIG.games) ? CONFIG.games : []) {
    if (_isPlainObject(g)) previous.set(String(g.id), g);
  }
  const next = { ...CONFIG, ...reply };
  if (reply && Array.isArray(reply.games)) {
    next.games = reply.games.filter(_isPlainObject).map((entry) => {
      const old = previous.get(String(entry.id)) || {};
      return {
        ...entry,
        installed: old.installed ?? false,
        installedVersion: old.installedVersion ?? null,
        execPath: old.execPath ?? entry.execPath ?? '',
        installPath: old.installPath ?? '',
        installing: old.installing ?? false,
        progress: old.progress ?? 0,
      };
    });
  } else {
    // Without a catalogue array the screens keep the one they can show.
    next.games = CONFIG.games;
  }
  if (records && Array.isArray(next.games)) next.games = _withInstallRecords(next.games, records, _BUILT_IN_GAMES, previous);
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

// The backend's configuration reply, or null; every reply is kept for this backend.
async function _fetchConfigReply() {
  const url = CONFIG.serverUrl;
  const reply = await _fetchObject('/config');
  if (reply) _keepCatalogue(url, reply);
  return reply;
}

// Start-up without a link, and the first step of every start-up: the catalogue kept
// for this backend merged with the install records. Resolves with the records.
async function _loadLocalCatalogue() {
  const records = await _loadInstallRecords();
  try {
    _mergeConfigReply(_keptCatalogue(CONFIG.serverUrl), records);
  } catch (e) {
    console.error(e);
  }
  return records;
}

// Maintenance check, then configuration fetch and merge with the install records.
// Offline nothing is asked: the catalogue stays the one the start-up screen built.
// Never rejects.
async function loadConfig() {
  if (_workingOffline) return;
  try {
    if (await _checkMaintenance()) return;
    const reply = await _fetchConfigReply();
    if (reply) _mergeConfigReply(reply, await _loadInstallRecords());
  } catch (e) {
    console.error(e);
  }
}
