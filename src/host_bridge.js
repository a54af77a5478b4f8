// Every call of the page to the desktop shell's bridge object, hostBridge, and the
// page's fallbacks for a plain browser (used during development), where it is absent.
// No other page script touches hostBridge: each host command and event has one
// function here, named after what it does for the page.
//
// Commands answer with a promise of their JSON result, or reject with the host's
// error text. Fire-and-forget commands swallow their rejection here.

// True inside the launcher window; false in a plain browser.
function _hasBridge() {
  return typeof window.hostBridge === 'object' && window.hostBridge !== null;
}

function _hostInvoke(command, args) {
  return window.hostBridge.invoke(command, args);
}

// A host event's payload: a JSON value, given as such or as its text (null when that
// text is no JSON).
function _hostEventValue(event) {
  const p = event ? event.payload : null;
  if (typeof p !== 'string') return p;
  try {
    return JSON.parse(p);
  } catch (e) {
    return null;
  }
}

// Starts listening to a host event; resolves with the function that stops it. The
// handler receives the event ({ payload }).
function _hostListen(event, handler) {
  try {
    return Promise.resolve(window.hostBridge.listen(event, handler));
  } catch (e) {
    return Promise.reject(e);
  }
}

// A yes/no question: the host's native dialog inside the launcher (answered
// asynchronously), the browser's confirm otherwise.
async function _askConfirm(text) {
  if (_hasBridge() && typeof window.hostBridge.confirm === 'function') {
    try {
      return (await window.hostBridge.confirm(text)) === true;
    } catch (e) {
      return false;
    }
  }
  return window.confirm(text);
}

// Opens a URL in the system browser; a new browser window without the host.
function _openExternalUrl(url) {
  if (_hasBridge()) window.hostBridge.openExternal(url);
  else window.open(url, '_blank');
}

// A count of bytes as the host gives it: a whole number from 0, else null (unknown).
function _byteCount(value) {
  return Number.isSafeInteger(value) && value >= 0 ? value : null;
}

// The install targets with the bytes free on each: [{ disk, freeBytes }], freeBytes
// null when unknown. get_disk_space lists { disk, freeBytes }; a host without it is
// asked for the bare names (get_available_disks), disks of unknown room.
// [{ disk: "C:", freeBytes: null }] whenever the host has nothing usable to say.
async function _hostDisks() {
  if (_hasBridge()) {
    try {
      const answer = await _hostInvoke('get_disk_space', {}).catch(() => _hostInvoke('get_available_disks', {}));
      const disks = (Array.isArray(answer) ? answer : []).flatMap((d) => {
        if (typeof d === 'string') return [{ disk: d, freeBytes: null }];
        if (_isPlainObject(d) && typeof d.disk === 'string') return [{ disk: d.disk, freeBytes: _byteCount(d.freeBytes) }];
        return [];
      });
      if (disks.length > 0) return disks;
    } catch (e) {
      // Fall back below.
    }
  }
  return [{ disk: 'C:', freeBytes: null }];
}

// Disk names from the host; ["C:"] whenever the host has nothing usable to say.
async function getAvailableDisks() {
  return (await _hostDisks()).map((d) => d.disk);
}

// ---------------------------------------------------------------------------
// Server link and session
// ---------------------------------------------------------------------------

// The host's probe of a backend base URL (ping_server): its answer, or its rejection.
function _hostPingServer(url) {
  return _hostInvoke('ping_server', { url });
}

// Hands the signed-in player to the host, for the games that ask who plays.
function _hostSetAuth(username, token) {
  _hostInvoke('set_auth', { username, token }).catch(() => {});
}

function _hostClearAuth() {
  if (_hasBridge()) _hostInvoke('clear_auth', {}).catch(() => {});
}

// The player's token from the system's secret store: a text, or null when there is
// none (or the host could not tell).
async function _hostSavedToken(username) {
  try {
    const token = await _hostInvoke('get_saved_token', { username });
    return typeof token === 'string' ? token : null;
  } catch (e) {
    return null;
  }
}

// ---------------------------------------------------------------------------
// Install records (games.json): the host stores each record's text unread (an
// install's record it writes itself once the run is done)
// ---------------------------------------------------------------------------

// Every record kept on this machine, by game id as text; {} without the host, when
// there are none, or when the stored text is unreadable.
async function _hostLoadGamesData() {
  if (!_hasBridge()) return {};
  try {
    const text = await _hostInvoke('load_games_data', {});
    const records = JSON.parse(text || '{}');
    return _isPlainObject(records) ? records : {};
  } catch (e) {
    return {};
  }
}

// Deletes one game's record; rejects with the host's text.
function _hostDeleteGameData(gameId) {
  return _hostInvoke('delete_game_data', { gameId });
}

// Calls handler(copy) each time the host, about to rewrite a records file it could
// not read as records, has kept that file as `copy` (its full path).
function _hostOnDamagedRecords(handler) {
  return _hostListen('games_data_damaged', (e) => {
    const p = _hostEventValue(e);
    if (_isPlainObject(p) && typeof p.copy === 'string' && p.copy) handler(p.copy);
  });
}

// ---------------------------------------------------------------------------
// Games on disk
// ---------------------------------------------------------------------------

// True or false from the host; rejects when it cannot tell.
function _hostIsGameInstalled(path) {
  return _hostInvoke('is_game_installed', { path });
}

// Starts a game; the game id lets the host count the time it is played.
function _hostLaunchGame(path, gameId) {
  return _hostInvoke('launch_game', { path, gameId });
}

function _hostUninstallGame(installPath) {
  return _hostInvoke('uninstall_game', { installPath });
}

// The host's comparison of an install folder with what was installed there.
function _hostVerifyGame(installPath) {
  return _hostInvoke('verify_game', { installPath });
}

// ---------------------------------------------------------------------------
// Install runs
// ---------------------------------------------------------------------------

// Puts the game's install job into the host's download queue; answers at once, the
// outcome comes as events. `record` is the game's install record once the job is
// done: the host keeps it with the queue, writes it into games.json at "done" and
// gives it back in the "done" event, also to a later launcher that takes the queue up.
function _hostInstallGame(gameId, downloadUrl, installPath, createShortcut, gameTitle, record) {
  const args = { gameId, downloadUrl, installPath, createShortcut, gameTitle };
  if (record) args.record = record;
  return _hostInvoke('install_game', args);
}

// True when the host stopped a run of the game; false when it had none, or the run
// had already committed its files (its "done" is on the way).
function _hostCancelInstall(gameId) {
  return _hostInvoke('cancel_install', { gameId });
}

// The download queue, every run in order (the active one first): { game_id, title,
// state ("active", "queued" or "paused"), stage, percent, bytes_done, bytes_total,
// bytes_per_second, seconds_left, position (1-based among the waiting runs, null for
// the active one) }; null when the host cannot tell.
async function _hostInstallQueue() {
  try {
    const runs = await _hostInvoke('install_queue', {});
    return Array.isArray(runs) ? runs : null;
  } catch (e) {
    return null;
  }
}

// Calls handler(runs) with the queue, in the shape of install_queue, after every
// change of it.
function _hostOnDownloadQueue(handler) {
  return _hostListen('download_queue', (e) => {
    const runs = _hostEventValue(e);
    if (Array.isArray(runs)) handler(runs);
  });
}

// Calls handler(step) at every step of a run: { game_id, stage ("queued",
// "downloading", "extracting" or "done"), percent } with the run's other fields
// beside them, and on "done" the install record the host has written (`record`).
function _hostOnInstallProgress(handler) {
  return _hostListen('install_progress', (e) => {
    const p = _hostEventValue(e);
    if (_isPlainObject(p)) handler(p);
  });
}

// Calls handler(failure) at the end of a run that failed: { game_id, message (the
// player's text), kind ("already_running", "no_space", "cancelled", "network",
// "archive", "disk" or "other") }.
function _hostOnInstallFailed(handler) {
  return _hostListen('install_failed', (e) => {
    const p = _hostEventValue(e);
    if (_isPlainObject(p)) handler(p);
  });
}

// Pausing, resuming and moving a run of the queue; each answers true or false.
function _hostPauseInstall(gameId) {
  return _hostInvoke('pause_install', { gameId });
}

function _hostResumeInstall(gameId) {
  return _hostInvoke('resume_install', { gameId });
}

function _hostMoveInstall(gameId, position) {
  return _hostInvoke('move_install', { gameId, position });
}

// The one limit of all downloads in bytes per second, 0 for none.
function _hostSetDownloadLimit(bytesPerSecond) {
  return _hostInvoke('set_download_limit', { bytesPerSecond });
}

async function _hostDownloadLimit() {
  const settings = await _hostInvoke('get_download_settings', {});
  return _isPlainObject(settings) && Number.isFinite(settings.bytesPerSecond) ? settings.bytesPerSecond : 0;
}

// The bytes the downloads cache holds (partial archives), or null when the host
// cannot tell.
async function _hostDownloadCacheBytes() {
  try {
    const cache = await _hostInvoke('get_download_cache', {});
    return _isPlainObject(cache) ? _byteCount(cache.bytes) : null;
  } catch (e) {
    return null;
  }
}

// An archive's sizes read by the host from the archive's end on the server:
// { downloadSize, installSize } in bytes, or null when it cannot tell.
async function _hostArchiveSizes(downloadUrl) {
  try {
    const sizes = await _hostInvoke('get_archive_sizes', { downloadUrl });
    if (!_isPlainObject(sizes)) return null;
    const downloadSize = _byteCount(sizes.downloadSize);
    const installSize = _byteCount(sizes.installSize);
    return downloadSize === null || installSize === null ? null : { downloadSize, installSize };
  } catch (e) {
    return null;
  }
}

// ---------------------------------------------------------------------------
// Time played and achievements, kept by the host for the signed-in player (or,
// signed out, under no account)
// ---------------------------------------------------------------------------

// A count of seconds as the host gives it: a whole number from 0, else 0.
function _secondCount(value) {
  return Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

function _textOrNull(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

// One game's time: { totalSeconds, lastPlayed (ISO text or null), sessions: [{ start,
// end, seconds }] newest first, running }; null when the host cannot tell.
async function _hostPlaytime(gameId) {
  if (!_hasBridge()) return null;
  try {
    const p = await _hostInvoke('get_playtime', { gameId });
    if (!_isPlainObject(p)) return null;
    return {
      totalSeconds: _secondCount(p.totalSeconds),
      lastPlayed: _textOrNull(p.lastPlayed),
      sessions: (Array.isArray(p.sessions) ? p.sessions : []).filter(_isPlainObject),
      running: p.running === true,
    };
  } catch (e) {
    return null;
  }
}

// An achievement record as the page shows it: { id, title, description, earnedAt }
// as texts (earnedAt null when absent), plus gameId when given.
function _achievementRecord(a, gameId) {
  return {
    gameId: gameId === undefined ? a.gameId : gameId,
    id: _plainText(a.id),
    title: _plainText(a.title),
    description: _plainText(a.description),
    earnedAt: _textOrNull(a.earnedAt),
  };
}

// One game's achievements, newest first; null when the host cannot tell.
async function _hostAchievements(gameId) {
  if (!_hasBridge()) return null;
  try {
    const list = await _hostInvoke('get_achievements', { gameId });
    return Array.isArray(list) ? list.filter(_isPlainObject).map((a) => _achievementRecord(a, gameId)) : null;
  } catch (e) {
    return null;
  }
}

// The player's totals on this machine: { totalSeconds, gamesPlayed, achievements };
// null when the host cannot tell.
async function _hostPlayerSummary() {
  if (!_hasBridge()) return null;
  try {
    const s = await _hostInvoke('get_player_summary', {});
    if (!_isPlainObject(s)) return null;
    return { totalSeconds: _secondCount(s.totalSeconds), gamesPlayed: _secondCount(s.gamesPlayed), achievements: _secondCount(s.achievements) };
  } catch (e) {
    return null;
  }
}

// What the signed-in player has played and earned here that the account service has
// not confirmed yet: { sessions, achievements } (records as the host keeps them).
// Rejects when the host cannot tell.
async function _hostUnsentProgress() {
  const unsent = await _hostInvoke('get_unsent_progress', {});
  const list = (v) => (Array.isArray(v) ? v.filter(_isPlainObject) : []);
  return _isPlainObject(unsent) ? { sessions: list(unsent.sessions), achievements: list(unsent.achievements) } : { sessions: [], achievements: [] };
}

// The account service holds these now: the host stops offering them. Rejects with
// the host's text.
function _hostMarkProgressSent(sessionIds, achievements) {
  return _hostInvoke('mark_progress_sent', { sessionIds, achievements });
}

// Calls handler(gameId, running) each time a game starts or its session ends.
function _hostOnPlaytimeChanged(handler) {
  return _hostListen('playtime_changed', (e) => {
    const p = _hostEventValue(e);
    if (_isPlainObject(p) && p.game_id !== undefined && p.game_id !== null) handler(p.game_id, p.running === true);
  });
}
