// The profile's playing statistics: time played, games played, achievements earned,
// and the newest five achievements. At once the totals of this machine (the host's,
// for the signed-in player or, signed out, under no account), which is all there is
// offline; for a signed-in player online, once this machine's news has gone to the
// account service, the account's totals from all the player's machines.

// The latest showing; an older one that answers late changes nothing.
let _statsShowing = 0;
// The latest showing's promise, settled once it has painted all it will.
let _statsShown = Promise.resolve();

function _showProfileStats() {
  _statsShown = _fillProfileStats();
  return _statsShown;
}

async function _fillProfileStats() {
  const showing = ++_statsShowing;
  const current = () => showing === _statsShowing && document.getElementById('pu-stats') !== null;
  const local = await _localPlayerSummary();
  if (!current()) return;
  _paintProfileStats(local, false);
  if (!currentUser || _workingOffline) return;
  const user = currentUser;
  await _syncProgress();
  const account = await _accountPlayerSummary();
  if (account && current() && currentUser === user) _paintProfileStats(account, true);
}

// Paints the totals and the newest achievements of a summary; `fromAccount` tells
// whose totals they are.
function _paintProfileStats(summary, fromAccount) {
  const section = document.getElementById('pu-stats');
  if (!section) return;
  const set = (id, text) => {
    const el = document.getElementById(id);
    if (el && el.textContent !== text) el.textContent = text;
  };
  set('pu-stat-time', _playtimeText(summary.totalSeconds));
  set('pu-stat-games', String(summary.gamesPlayed));
  set('pu-stat-achievements', String(summary.achievements));
  set('pu-stats-source', fromAccount ? _MSG_ACCOUNT_TOTALS : _MSG_LOCAL_TOTALS);
  const recent = document.getElementById('pu-recent');
  const old = recent.querySelector('.pt-ach-scroll');
  const hadFocus = old !== null && old === document.activeElement;
  if (summary.recent.length) {
    const box = _achievementListBox(summary.recent, 'pu-recent-head', _catalogueTitle);
    recent.replaceChildren(box);
    if (hadFocus) box.focus({ preventScroll: true });
  } else {
    recent.replaceChildren(_el('div', { className: 'pt-empty', text: _MSG_NO_ACHIEVEMENTS }));
  }
  section.classList.remove('hidden');
}

// A game that starts or ends a session changes the totals.
_watchPlaytime(() => {
  if (currentScreen === 'profile') _showProfileStats();
});

// So does an achievement a running game reports.
_watchAchievements(() => {
  if (currentScreen === 'profile') _showProfileStats();
});
