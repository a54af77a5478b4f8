// The install dialog's section on an installed game's time and achievements: "Сыграно:
// 12 ч 30 мин · последний запуск: вчера" (or "Ещё не запускалась", or while the game
// runs "Игра запущена" with its time), and the game's achievements with what each
// is for and when it was earned, in a list that scrolls with the keyboard. Everything
// comes from the host, so it shows offline as well. It follows the game while the
// dialog shows it: a session that starts or ends repaints it, and while the game runs
// its time is asked again every minute.

const _PT_RUNNING_REFRESH_MS = 60000;

// The latest painting; an older one that answers late changes nothing.
let _ptPaint = 0;
let _ptTimer = null;
// The game id (as text) the section shows, or null while it is hidden.
let _ptGameKey = null;
// The latest painting's promise (settled once the host has answered and it painted).
let _ptPainted = Promise.resolve();

// The section, made at its first showing, before the dialog's tools.
function _ptSection() {
  let section = document.getElementById('mi-playtime');
  if (section) return section;
  const box = document.querySelector('#modal-install .mi-box');
  if (!box) return null;
  section = _el(
    'section',
    { id: 'mi-playtime', className: 'pt-panel hidden', aria: { label: 'Время в игре и достижения' } },
    _el('div', { id: 'mi-pt-line', className: 'pt-line' }),
    _el('div', { id: 'mi-pt-achievements', className: 'pt-achievements' })
  );
  box.insertBefore(section, document.getElementById('mi-tools'));
  return section;
}

// Shows the section for installed entry g, or hides it (null).
function _showPlaytimePanel(g) {
  clearTimeout(_ptTimer);
  _ptTimer = null;
  const paint = ++_ptPaint;
  _ptGameKey = g ? String(g.id) : null;
  const section = g ? _ptSection() : document.getElementById('mi-playtime');
  if (!section) return;
  if (!g || !_hasBridge()) {
    section.classList.add('hidden');
    return;
  }
  _ptPainted = _ptFill(g, paint, section);
}

async function _ptFill(g, paint, section) {
  const [playtime, achievements] = await Promise.all([_hostPlaytime(g.id), _hostAchievements(g.id)]);
  if (paint !== _ptPaint) return;
  if (!playtime && !achievements) {
    // The host keeps no time (or is older than this page): nothing to show.
    section.classList.add('hidden');
    return;
  }
  const p = playtime || { totalSeconds: 0, lastPlayed: null, running: false };
  _miSetText(document.getElementById('mi-pt-line'), _playtimeLine(p));
  section.classList.toggle('pt-running', p.running);
  const list = (achievements || []).slice().sort(_newestFirst);
  const holder = document.getElementById('mi-pt-achievements');
  // A repainting keeps the list's scrolling, and the keyboard where it was.
  const old = holder.querySelector('.pt-ach-scroll');
  const hadFocus = old !== null && old === document.activeElement;
  const box = list.length ? _achievementListBox(list, 'mi-pt-head') : null;
  holder.replaceChildren(...(box ? [_el('h3', { id: 'mi-pt-head', className: 'pt-head', text: _achievementsHeading(list.length) }), box] : []));
  if (box && old) box.scrollTop = old.scrollTop;
  if (box && hadFocus) box.focus({ preventScroll: true });
  section.classList.remove('hidden');
  if (p.running) _ptTimer = setTimeout(() => _refreshPlaytimePanel(g.id), _PT_RUNNING_REFRESH_MS);
}

// Paints the section afresh when it shows this game.
function _refreshPlaytimePanel(gameId) {
  if (_ptGameKey === null || _ptGameKey !== String(gameId)) return;
  const g = typeof _libEntryById === 'function' ? _libEntryById(gameId) : null;
  if (g) _showPlaytimePanel(g);
}

_watchPlaytime((gameId) => _refreshPlaytimePanel(gameId));
