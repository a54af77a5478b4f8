// Install runs: every run of the host's download queue, in its order, with the runs
// this page has just started and the host has yet to list. The one list the install
// dialog, the downloads panel and the library cards draw from: each watches it
// (watchInstallRuns) and none of them calls another.
//
// The list is fed by the host alone: the queue (install_queue at the page's start and
// whenever a game's run is looked for, download_queue after every change), each run's
// steps (install_progress) and failures (install_failed). Without the host (a plain
// browser) a run the page starts is played here in its place.
//
// A run, spelled as the host spells it: { game_id, title, state ("active", "queued" or
// "paused"), stage ("starting" until the host first tells of it, then "queued",
// "downloading" or "extracting"), percent, bytes_done, bytes_total, bytes_per_second,
// seconds_left, position (1-based among the waiting runs, null for the active one) }.
//
// The end of every run is handled here, once: "done" gives the game's catalogue entry
// the install record the host has written into games.json (the record the run was
// started with when the host gives none back), a failure leaves the install fields as
// they were; either is told in a toast. While a game has a run its catalogue entry
// shows it (`installing`, `progress`).
//
// Watchers are called with one change at a time:
//   { type: 'queue' }                           runs came, went or changed state
//   { type: 'step', gameId, run }               one run moved on
//   { type: 'done', gameId }                    a run installed its game
//   { type: 'failed', gameId, kind, message }   a run ended without installing; kind
//                                               as the host gives it, 'refused' when
//                                               install_game was refused
// (gameId: the game id as text.)

// What a run was started for, kept for this window's life under this prefix and the
// game id ({ kind, record }), so that a reloaded page still tells its end rightly.
const _RUN_NOTE_KEY = 'orv_install_run_';
const _RUN_FIELDS = ['title', 'state', 'stage', 'percent', 'bytes_done', 'bytes_total', 'bytes_per_second', 'seconds_left', 'position'];
const _RUN_CANCELLED = 'Установка отменена';
const _PLAYED_TICK_MS = 120;

// Runs by game id as text, in the queue's order.
const _runsById = new Map();
let _runOrder = [];
// Runs this page started that no listing of the host has shown yet: a listing without
// them does not end them (the host may not have queued them when it wrote it).
const _runsUnlisted = new Set();
// Runs that left the host's listing; their end (done or failure) is still to come.
const _runsLeft = new Map();
// What each run this page started was started for: { kind: 'install', 'update' or
// 'repair', record (null for a played run) }.
const _runStarts = new Map();
// The timers of played runs.
const _playedRuns = new Map();
const _runWatchers = new Set();

// ---------------------------------------------------------------------------
// Reading and watching
// ---------------------------------------------------------------------------

// Every run, in the queue's order.
function installRuns() {
  return _runOrder.map((key) => _runsById.get(key));
}

// The run of a game, or null.
function installRunOf(gameId) {
  return _runsById.get(String(gameId)) || null;
}

// What the game's run was started for: 'install', 'update' or 'repair' ('install'
// when this page did not start it).
function installRunKind(gameId) {
  const start = _runStart(gameId);
  return start ? start.kind : 'install';
}

// A run's percentage, 0 to 100.
function _runPercent(run) {
  return Math.max(0, Math.min(100, Number(run.percent) || 0));
}

// Calls watcher(change) at every change from now on; answers the function that stops it.
function watchInstallRuns(watcher) {
  _runWatchers.add(watcher);
  return () => _runWatchers.delete(watcher);
}

function _tellRunWatchers(change) {
  for (const watcher of Array.from(_runWatchers)) {
    try {
      watcher(change);
    } catch (e) {
      console.error(e);
    }
  }
}

// The game's run, asked of the host again when the list has none (a run this page
// lost track of). The game's catalogue entry then shows the run, or stops showing one
// that is gone.
async function findInstallRun(gameId) {
  const key = String(gameId);
  if (!_runsById.has(key) && _hasBridge()) await refreshInstallRuns();
  const run = _runsById.get(key) || null;
  const entry = _runEntry(key);
  if (entry && (entry.installing === true) !== Boolean(run)) {
    entry.installing = Boolean(run);
    entry.progress = run ? _runPercent(run) : 0;
    _tellRunWatchers({ type: 'queue' });
  }
  return run;
}

// Asks the host for its queue; the list takes its answer.
async function refreshInstallRuns() {
  _takeRunListing(await _hostInstallQueue());
}

// ---------------------------------------------------------------------------
// Catalogue entries
// ---------------------------------------------------------------------------

function _runEntry(gameId) {
  const games = Array.isArray(CONFIG.games) ? CONFIG.games : [];
  return games.find((g) => _isPlainObject(g) && String(g.id) === String(gameId)) || null;
}

// Every catalogue entry of a game with a run shows it installing, at its percentage
// (the library calls this again once its catalogue is built).
function markInstallRunsOnEntries() {
  for (const run of installRuns()) {
    const entry = _runEntry(run.game_id);
    if (!entry) continue;
    entry.installing = true;
    entry.progress = _runPercent(run);
  }
}

function _clearRunOnEntry(key, progress) {
  const entry = _runEntry(key);
  if (!entry) return;
  entry.installing = false;
  if (progress !== undefined) entry.progress = progress;
}

// ---------------------------------------------------------------------------
// What a run was started for
// ---------------------------------------------------------------------------

function _noteRunStart(key, start) {
  _runStarts.set(key, start);
  try {
    sessionStorage.setItem(_RUN_NOTE_KEY + key, JSON.stringify(start));
  } catch (e) {
    // Without the note a reloaded page tells this run's end as an install.
  }
}

function _runStart(gameId) {
  const key = String(gameId);
  if (_runStarts.has(key)) return _runStarts.get(key);
  let note = null;
  try {
    note = JSON.parse(sessionStorage.getItem(_RUN_NOTE_KEY + key));
  } catch (e) {
    note = null;
  }
  if (!_isPlainObject(note)) return null;
  const start = { kind: ['install', 'update', 'repair'].includes(note.kind) ? note.kind : 'install', record: _isPlainObject(note.record) ? note.record : null };
  _runStarts.set(key, start);
  return start;
}

function _forgetRunStart(key) {
  _runStarts.delete(key);
  try {
    sessionStorage.removeItem(_RUN_NOTE_KEY + key);
  } catch (e) {
    // Nothing kept.
  }
}

// ---------------------------------------------------------------------------
// The host's word
// ---------------------------------------------------------------------------

function _blankRun(gameId, title) {
  return {
    game_id: gameId,
    title: title || '',
    state: 'queued',
    stage: 'starting',
    percent: 0,
    bytes_done: 0,
    bytes_total: 0,
    bytes_per_second: null,
    seconds_left: null,
    position: null,
  };
}

// The run fields a host message carries.
function _runFieldsOf(p) {
  const fields = {};
  for (const name of _RUN_FIELDS) if (p[name] !== undefined) fields[name] = p[name];
  return fields;
}

function _hasGameId(p) {
  return _isPlainObject(p) && p.game_id !== undefined && p.game_id !== null && p.game_id !== '';
}

// The host's queue (null: it could not tell). A run it no longer lists has left the
// queue; its end comes as its own event.
function _takeRunListing(listing) {
  if (!Array.isArray(listing)) return;
  const listed = [];
  for (const r of listing) {
    if (!_hasGameId(r)) continue;
    const key = String(r.game_id);
    if (listed.includes(key)) continue;
    listed.push(key);
    _runsById.set(key, { ...(_runsById.get(key) || _blankRun(r.game_id)), ..._runFieldsOf(r), game_id: r.game_id });
    _runsUnlisted.delete(key);
    _runsLeft.delete(key);
  }
  const unlisted = _runOrder.filter((key) => !listed.includes(key) && _runsUnlisted.has(key));
  for (const key of _runOrder) {
    if (listed.includes(key) || _runsUnlisted.has(key)) continue;
    _runsLeft.set(key, _runsById.get(key));
    _runsById.delete(key);
    // A run this page started keeps its card until its end says how it ended.
    if (!_runStart(key)) _clearRunOnEntry(key, 0);
  }
  _runOrder = [...listed, ...unlisted];
  markInstallRunsOnEntries();
  _tellRunWatchers({ type: 'queue' });
}

// One step of a run (install_progress).
function _takeRunStep(p) {
  if (!_hasGameId(p)) return;
  if (p.stage === 'done') {
    _endRunDone(p);
    return;
  }
  const key = String(p.game_id);
  const known = _runsById.get(key);
  const run = { ...(known || _blankRun(p.game_id)), ..._runFieldsOf(p), game_id: p.game_id };
  run.percent = p.percent ?? 0;
  if (p.state === undefined) run.state = p.stage === 'queued' ? (run.state === 'paused' ? 'paused' : 'queued') : 'active';
  run.bytes_per_second = p.bytes_per_second ?? null;
  run.seconds_left = p.seconds_left ?? null;
  _runsById.set(key, run);
  _runsLeft.delete(key);
  const entry = _runEntry(key);
  if (entry) {
    entry.installing = true;
    entry.progress = _runPercent(run);
  }
  if (known) {
    _tellRunWatchers({ type: 'step', gameId: key, run });
  } else {
    // A run the host has and the list did not: it joins the list.
    _runOrder.push(key);
    _tellRunWatchers({ type: 'queue' });
  }
}

// Takes a run off the list, with its timer when it was played.
function _dropRun(key) {
  _runsById.delete(key);
  _runsUnlisted.delete(key);
  _runsLeft.delete(key);
  _runOrder = _runOrder.filter((k) => k !== key);
  const timer = _playedRuns.get(key);
  if (timer) clearInterval(timer);
  _playedRuns.delete(key);
}

// A run's "done": the game is installed, with the record the host has written.
function _endRunDone(p) {
  const key = String(p.game_id);
  const run = _runsById.get(key) || _runsLeft.get(key) || null;
  const start = _runStart(key);
  const record = _isPlainObject(p.record) ? p.record : start ? start.record : null;
  // An end of nothing this page knows of, and nothing to record: not a run of ours.
  if (!run && !start && !record) return;
  _dropRun(key);
  _forgetRunStart(key);
  const entry = _runEntry(key);
  if (entry) {
    if (record) Object.assign(entry, _entryWithInstallRecord(entry, record));
    Object.assign(entry, { installed: true, installing: false, progress: _runPercent({ percent: p.percent ?? 100 }) });
  }
  const title = entry ? entry.title : record ? _recordTitle(key, record) : (run && _plainText(run.title)) || 'Игра ' + key;
  const version = (entry && entry.installedVersion) || (record && record.installedVersion) || '1.0';
  const texts = { install: `${title} установлена!`, update: `${title} обновлена до v${version}!`, repair: `${title} восстановлена!` };
  showToast(texts[start ? start.kind : 'install'], 'success');
  _tellRunWatchers({ type: 'done', gameId: key });
}

// A run's failure (install_failed). "already_running" ends nothing: the game's run
// that was going goes on, and the list takes it from the host's queue.
function _takeRunFailure(p) {
  if (!_hasGameId(p)) return;
  const key = String(p.game_id);
  const kind = typeof p.kind === 'string' && p.kind ? p.kind : 'other';
  if (kind === 'already_running') {
    if (_hasBridge()) refreshInstallRuns().catch(() => {});
    return;
  }
  // Another page's or an earlier run's failure is not for this list.
  if (!_runsById.has(key) && !_runsLeft.has(key) && !_runStart(key)) return;
  _dropRun(key);
  _forgetRunStart(key);
  _clearRunOnEntry(key);
  const message = _plainText(p.message);
  showToast('Ошибка установки: ' + message, 'error');
  _tellRunWatchers({ type: 'failed', gameId: key, kind, message });
}

// ---------------------------------------------------------------------------
// Starting and cancelling
// ---------------------------------------------------------------------------

// Starts the install of entry g (kind 'install', 'update' or 'repair') from url into
// path: the run is on the list at once, "starting", and the host's events carry it
// on; `record` is the game's install record once it is installed. When install_game is
// refused and the host's queue has a run of the game all the same (one was going
// already), that run is followed; otherwise the run ends with the host's text.
function startInstallRun(g, { url, path, shortcut, kind, record }) {
  const key = String(g.id);
  if (_runsById.has(key)) return;
  _runsById.set(key, _blankRun(g.id, _plainText(g.title)));
  _runOrder.push(key);
  _runsUnlisted.add(key);
  _noteRunStart(key, { kind, record: _hasBridge() ? record : null });
  markInstallRunsOnEntries();
  _tellRunWatchers({ type: 'queue' });
  if (!_hasBridge()) {
    _playRun(key);
    return;
  }
  _hostInstallGame(g.id, url, path, shortcut, g.title || 'Game', record).catch((e) => _onStartRefused(key, _errorText(e)));
}

async function _onStartRefused(key, text) {
  const listing = await _hostInstallQueue();
  _takeRunListing(listing);
  // Listed: the host runs this game already, and the list follows that run.
  if (!_runsUnlisted.has(key)) return;
  _dropRun(key);
  _forgetRunStart(key);
  _clearRunOnEntry(key);
  showToast('Ошибка: ' + text, 'error');
  _tellRunWatchers({ type: 'failed', gameId: key, kind: 'refused', message: text });
}

// Asks the host to stop the game's run: true when it did (its failure, "cancelled",
// follows), false when it had none or the run had already committed its files (then
// nothing changes and its "done" follows); rejects with the host's text. A played run
// stops here.
async function cancelInstallRun(gameId) {
  const key = String(gameId);
  if (!_hasBridge()) {
    if (!_playedRuns.has(key)) return false;
    _takeRunFailure({ game_id: gameId, message: _RUN_CANCELLED, kind: 'cancelled' });
    return true;
  }
  return (await _hostCancelInstall(gameId)) === true;
}

// Without the host a run is played: its percentage grows by 1 to 5 every 120 ms up to
// 100, downloading below 80 and unpacking from there; then it is done, with no record
// (the game is installed for this page only).
function _playRun(key) {
  const gameId = _runsById.get(key).game_id;
  let pct = 0;
  const timer = setInterval(() => {
    pct = Math.min(100, pct + 1 + Math.random() * 4);
    if (pct < 100) _takeRunStep({ game_id: gameId, state: 'active', stage: pct < 80 ? 'downloading' : 'extracting', percent: pct });
    else _endRunDone({ game_id: gameId, stage: 'done', percent: 100 });
  }, _PLAYED_TICK_MS);
  _playedRuns.set(key, timer);
}

// ---------------------------------------------------------------------------
// The page's listeners, for its whole life
// ---------------------------------------------------------------------------

if (_hasBridge()) {
  let heardQueue = false;
  _hostOnDownloadQueue((runs) => {
    heardQueue = true;
    _takeRunListing(runs);
  }).catch(() => {});
  _hostOnInstallProgress(_takeRunStep).catch(() => {});
  _hostOnInstallFailed(_takeRunFailure).catch(() => {});
  // The queue as it is at the page's start: one an earlier launcher left may already
  // be running, taken up before the page listened. A listing heard meanwhile is newer.
  _hostInstallQueue()
    .then((runs) => {
      if (!heardQueue) _takeRunListing(runs);
    })
    .catch(() => {});
}
