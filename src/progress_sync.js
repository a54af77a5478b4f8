// Sends what the signed-in player has played and earned on this machine to the
// account service, so that the account's totals follow the player to other machines.
//
// The host keeps every session and achievement and tells which the account service
// has not confirmed (get_unsent_progress). When the player is signed in and the
// launcher online, the page posts them (POST /playtime, POST /achievements) and, once
// the service has answered, tells the host they are sent (mark_progress_sent). A
// failure keeps them for the next time; the service stores a record sent twice once,
// so a reply lost on the way costs nothing. Nothing is shown to the player.
//
// Runs after sign-in, after the start-up screen (also when the link comes back, which
// leads through it), when a game's session ends and when a game reports an
// achievement. A signed-out player's records stay on this machine.

// Records per request; the service takes up to 500.
const _SYNC_BATCH = 200;

// The sync running now (a promise), and whether another was asked for meanwhile.
let _syncRunning = null;
let _syncAgain = false;

function _canSyncProgress() {
  return _hasBridge() && currentUser !== null && _sessionToken() !== '' && !_workingOffline;
}

// Starts a sync unless one runs, in which case one more follows it; resolves when
// both are done. Never rejects.
function _syncProgress() {
  if (_syncRunning) {
    _syncAgain = true;
    return _syncRunning;
  }
  _syncRunning = (async () => {
    do {
      _syncAgain = false;
      try {
        await _syncOnce();
      } catch (e) {
        // Kept for the next time.
      }
    } while (_syncAgain);
  })().finally(() => {
    _syncRunning = null;
  });
  return _syncRunning;
}

async function _syncOnce() {
  if (!_canSyncProgress()) return;
  const token = _sessionToken();
  const unsent = await _hostUnsentProgress();
  const kinds = [
    { path: '/playtime', field: 'sessions', list: unsent.sessions, mark: (sent) => _hostMarkProgressSent(sent.map((s) => String(s.id)), []) },
    {
      path: '/achievements',
      field: 'achievements',
      list: unsent.achievements,
      mark: (sent) => _hostMarkProgressSent([], sent.map((a) => ({ gameId: a.gameId, id: a.id }))),
    },
  ];
  for (const kind of kinds) {
    for (let i = 0; i < kind.list.length; i += _SYNC_BATCH) {
      // Signed out, or another player signed in, meanwhile: their records are not ours.
      if (_sessionToken() !== token || !_canSyncProgress()) return;
      const done = await _sendRecords(kind, kind.list.slice(i, i + _SYNC_BATCH));
      // The host marks the records of the player signed in now: another player's are
      // left unmarked and sent again later, which the service counts once.
      if (_sessionToken() !== token) return;
      if (done.length) await kind.mark(done);
      if (done.stopped) return;
    }
  }
}

// Posts records; answers those the host may forget (an array, with `stopped` set
// when the rest must wait). The service took them, or refused them for good: a batch
// refused for its form or size (400, 413) is sent again in halves, so that one record
// the service will never take (refused alone) holds back no other; it stays on this
// machine only. Any other failure (no reply, the session ended, the service busy)
// keeps the records for later.
async function _sendRecords(kind, records) {
  let status;
  try {
    await _backendRequest(kind.path, { method: 'POST', bearer: true, json: { [kind.field]: records } });
    return records;
  } catch (e) {
    status = e && e.kind === 'refused' && !e.sessionEnded ? e.status : 0;
  }
  if (status !== 400 && status !== 413) return Object.assign([], { stopped: true });
  if (records.length === 1) {
    console.warn(`${kind.path}: the account service refused a record for good (${status})`);
    return records;
  }
  const half = Math.ceil(records.length / 2);
  const first = await _sendRecords(kind, records.slice(0, half));
  if (first.stopped) return first;
  const second = await _sendRecords(kind, records.slice(half));
  return Object.assign(first.concat(second), { stopped: second.stopped === true });
}

if (_hasBridge()) {
  _watchPlaytime((gameId, running) => {
    if (!running) _syncProgress();
  });
  _watchAchievements(() => _syncProgress());
}
