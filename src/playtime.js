// Time played and achievements as the page shows them: the host's records of this
// machine (host_bridge.js), the account's totals from the backend, the time on the
// library cards' names, the achievement lists of the install dialog and the profile,
// and the views that want to hear when a game starts or its session ends.

// Each game's seconds played as the host last told them, by game id as text (null:
// the host could not tell); for the library cards' names.
const _cardPlaytime = new Map();
// Functions called with (gameId, running) when a game starts or its session ends.
const _playtimeWatchers = [];
// Functions called with the game id (text) when the time its cards' names say is
// known afresh: the library names its cards again.
const _cardPlaytimeWatchers = [];
// Functions called when a running game has reported an achievement (the page's one
// listener of that event, in index.html, calls _achievementReported).
const _achievementWatchers = [];

function _watchPlaytime(watcher) {
  _playtimeWatchers.push(watcher);
}

function _watchCardPlaytime(watcher) {
  _cardPlaytimeWatchers.push(watcher);
}

function _tellCardPlaytime(key) {
  for (const watcher of _cardPlaytimeWatchers) {
    try {
      watcher(key);
    } catch (e) {
      console.error(e);
    }
  }
}

function _watchAchievements(watcher) {
  _achievementWatchers.push(watcher);
}

function _achievementReported() {
  for (const watcher of _achievementWatchers) {
    try {
      watcher();
    } catch (e) {
      console.error(e);
    }
  }
}

// What a library card's name says of the time played (see _cardPlaytimeText): nothing
// until the host has answered, which the card watchers hear of.
function _playtimeCardNote(g) {
  if (!_hasBridge() || g.installed !== true || g.installing === true) return '';
  const key = String(g.id);
  if (!_cardPlaytime.has(key)) {
    _cardPlaytime.set(key, null);
    _hostPlaytime(g.id).then((p) => {
      _cardPlaytime.set(key, p ? p.totalSeconds : null);
      if (p && p.totalSeconds > 0) _tellCardPlaytime(key);
    });
  }
  const seconds = _cardPlaytime.get(key);
  return seconds ? _cardPlaytimeText(seconds) : '';
}

// The list of achievements, newest first, in a scrolling box that Tab reaches (so the
// arrow keys scroll it), named by the heading with id `headingId`. Each item: title,
// description, when it was earned and, when `gameTitle` tells, the game.
function _achievementListBox(list, headingId, gameTitle = null) {
  const now = new Date();
  const items = list.map((a) => {
    const when = _earnedText(a.earnedAt, now);
    const game = gameTitle ? gameTitle(a.gameId) : '';
    const meta = [game, when].filter((part) => part !== '').join(' · ');
    return _el(
      'li',
      { className: 'pt-ach' },
      _el('span', { className: 'pt-ach-sign', text: '🏆', aria: { hidden: true } }),
      _el(
        'div',
        { className: 'pt-ach-body' },
        _el('div', { className: 'pt-ach-title', text: a.title || a.id }),
        a.description ? _el('div', { className: 'pt-ach-desc', text: a.description }) : null,
        meta ? _el('div', { className: 'pt-ach-meta', text: meta }) : null
      )
    );
  });
  const box = _el(
    'div',
    { className: 'pt-ach-scroll', tabIndex: 0, aria: { role: 'region', labelledby: headingId } },
    _el('ul', { className: 'pt-ach-list', aria: { labelledby: headingId } }, ...items)
  );
  return box;
}

// The title of the catalogue's game with this id, or empty.
function _catalogueTitle(gameId) {
  const games = Array.isArray(CONFIG.games) ? CONFIG.games : [];
  const g = games.find((x) => _isPlainObject(x) && String(x.id) === String(gameId));
  return g ? _plainText(g.title) : '';
}

// Newest first: by earnedAt, an unknown time last.
function _newestFirst(a, b) {
  const t = (x) => (x.earnedAt ? Date.parse(x.earnedAt) || 0 : 0);
  return t(b) - t(a);
}

const _RECENT_COUNT = 5;

// The player's totals on this machine with the newest five achievements of the
// catalogue's games: { totalSeconds, gamesPlayed, achievements, recent }; zeros when
// the host cannot tell.
async function _localPlayerSummary() {
  const totals = (await _hostPlayerSummary()) || { totalSeconds: 0, gamesPlayed: 0, achievements: 0 };
  const ids = [...new Set((Array.isArray(CONFIG.games) ? CONFIG.games : []).filter(_isPlainObject).map((g) => g.id))];
  const lists = _hasBridge() ? await Promise.all(ids.map((id) => _hostAchievements(id))) : [];
  const recent = lists.flatMap((list) => list || []).sort(_newestFirst).slice(0, _RECENT_COUNT);
  return { ...totals, recent };
}

// The account's totals from the backend (GET /player/summary), or null when it does
// not answer them.
async function _accountPlayerSummary() {
  try {
    const reply = await _backendRequest('/player/summary', { bearer: true });
    const s = reply.data;
    if (!_isPlainObject(s)) return null;
    return {
      totalSeconds: _secondCount(s.totalSeconds),
      gamesPlayed: _secondCount(s.gamesPlayed),
      achievements: _secondCount(s.achievements),
      recent: (Array.isArray(s.recent) ? s.recent : []).filter(_isPlainObject).map((a) => _achievementRecord(a)).slice(0, _RECENT_COUNT),
    };
  } catch (e) {
    return null;
  }
}

if (_hasBridge()) {
  _hostOnPlaytimeChanged((gameId, running) => {
    const key = String(gameId);
    // The card's name is asked afresh when it is next built or renamed.
    _cardPlaytime.delete(key);
    if (!running) _tellCardPlaytime(key);
    for (const watcher of _playtimeWatchers) {
      try {
        watcher(gameId, running);
      } catch (e) {
        console.error(e);
      }
    }
  }).catch(() => {});
}
