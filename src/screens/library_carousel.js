// Library: the game catalogue as a ring carousel of five card positions around the
// centred game; activating the centred card opens the install dialog
// (install_dialog.js) for it. A game with an install run shows it on its cards, drawn
// from the list of install runs (install_runs.js).
//
// The library screen loads this script once per page life, so the state below
// survives leaving and re-entering the screen; every visit builds fresh mark-up and
// calls init_main. Every text that comes from the server reaches the page through
// textContent, properties or style values.
//
// The cards are buttons named by the game's title and status; only the centred one
// takes the keyboard focus (Enter or Space opens its dialog), and the focus stays on
// the centre while the carousel turns.

// Slide duration (ms); opacity and brightness take 0.6 of it.
const ANIM_DUR = 500;
const _SLIDE_EASING = 'cubic-bezier(0.25, 0.46, 0.45, 0.94)';
const _SLIDE_FADE_DUR = ANIM_DUR * 0.6;
// Caption swap, and the end of a slide (the card that left goes).
const _CAPTION_SWAP_MS = ANIM_DUR * 0.3;
const _REBUILD_AFTER_MS = ANIM_DUR + 60;
// Leaving and entering cards travel this far off the centre, shrunk to this scale.
const _OFFSTAGE_X = 650;
const _OFFSTAGE_SCALE = 0.3;
const _LEAVE_FADE_MS = 250;

// The five card positions, left to right; 2 is the centre, 0 and 4 are invisible
// staging positions.
const SLOTS = [
  { x: -460, scale: 0.55, bright: 0.0, opacity: 0, w: 220, h: 300, z: 1 },
  { x: -275, scale: 0.78, bright: 0.6, opacity: 1, w: 220, h: 300, z: 2 },
  { x: 0, scale: 1.0, bright: 1.0, opacity: 1, w: 250, h: 340, z: 4 },
  { x: 275, scale: 0.78, bright: 0.6, opacity: 1, w: 220, h: 300, z: 2 },
  { x: 460, scale: 0.55, bright: 0.0, opacity: 0, w: 220, h: 300, z: 1 },
];
const _CENTRE_SLOT = 2;

// The centred card's accent ring. The soft shadows are images (card_art.js) that the
// style sheet puts under each card by its slot: a blurred box shadow would be blurred
// again at every frame of a slide.
const _SHADOW_CENTRE = '0 0 0 3px var(--accent-bright)';
const _SHADOW_SIDE = 'none';

const _SLIDE_TRANSITION = [
  `transform ${ANIM_DUR}ms ${_SLIDE_EASING}`,
  `box-shadow ${ANIM_DUR}ms ${_SLIDE_EASING}`,
  `opacity ${_SLIDE_FADE_DUR}ms ease-out`,
  `filter ${_SLIDE_FADE_DUR}ms ease-out`,
].join(', ');
const _LEAVE_TRANSITION = `transform ${ANIM_DUR}ms ${_SLIDE_EASING}, opacity ${_LEAVE_FADE_MS}ms ease-out`;

// Card colours of games without a cover, picked by (id - 1) mod 7.
const _CARD_PALETTE = ['#4c1d95', '#1e3a5f', '#14532d', '#7c2d12', '#1e1b4b', '#312e81', '#134e4a'];

// Status badges: the first row whose state applies (see _getGameStatus).
const _STATUS_BADGES = {
  installing: { label: '⬇ Устанавливается...', color: '#fff', bg: 'rgba(99,102,241,.75)', border: 'rgba(99,102,241,.5)' },
  missing: { label: '✕ Игра не установлена', color: '#fca5a5', bg: 'rgba(239,68,68,.2)', border: 'rgba(239,68,68,.35)' },
  update: { label: '⬆ Обновление ждёт', color: '#fde68a', bg: 'rgba(234,179,8,.2)', border: 'rgba(234,179,8,.35)' },
  ready: { label: '✓ Игра готова к запуску', color: '#86efac', bg: 'rgba(34,197,94,.15)', border: 'rgba(34,197,94,.3)' },
};

// Index into the catalogue of the centred game; wrapped at every use.
let _ci = 0;
// True while a slide runs; slide requests meanwhile are dropped.
let _sliding = false;
// Catalogue index and mode of the open install dialog ("install", "update" or
// "launch"), handed to the dialog.
let _pendingIdx = null;
let _pendingInstallMode = 'install';
// The document-level key handler of the latest visit.
let _libraryKeyHandler = null;

// The catalogue as the configuration holds it now (the record is replaced at
// every refresh, so it is never kept).
function _libCatalogue() {
  if (!CONFIG || !Array.isArray(CONFIG.games)) return [];
  return CONFIG.games;
}

// i wrapped into 0..n-1, never negative.
function _libWrap(i, n) {
  return ((i % n) + n) % n;
}

// The catalogue entry whose id equals `id`, compared as text.
function _libEntryById(id) {
  return _libCatalogue().find((g) => g && String(g.id) === String(id)) || null;
}

// A missing version counts as "1.0".
function _versionOrDefault(v) {
  return v === undefined || v === null || v === '' ? '1.0' : String(v);
}

// True when version text a is newer than b. Parts are compared as numbers from
// the left; a part that is not a number, or a missing part, counts as 0.
function _versionNewer(a, b) {
  const parts = (v) =>
    String(v)
      .split('.')
      .map((p) => {
        const n = Number(p);
        return Number.isNaN(n) ? 0 : n;
      });
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

// The badge row that applies to entry g.
function _getGameStatus(g) {
  if (g.installing === true) return _STATUS_BADGES.installing;
  if (g.installed !== true) return _STATUS_BADGES.missing;
  if (_versionNewer(_versionOrDefault(g.version), _versionOrDefault(g.installedVersion))) return _STATUS_BADGES.update;
  return _STATUS_BADGES.ready;
}

function _slotTransform(x, sx, sy = sx) {
  return sx === sy ? `translateX(${x}px) scale(${sx})` : `translateX(${x}px) scale(${sx}, ${sy})`;
}

// Puts a card into a slot, instantly or animated. Only transform, opacity, filter
// and shadow animate: when the slot's size differs from the card's, the size
// changes at once and the transform is first set to keep the card's look, so the
// visible growth or shrink rides on the transform and no frame of the slide needs
// a new layout.
function _applySlot(card, slot, instant) {
  const s = SLOTS[slot];
  const from = card._pose;
  if (instant) {
    card.style.transition = 'none';
  } else {
    if (from && (from.w !== s.w || from.h !== s.h)) {
      card.style.transition = 'none';
      card.style.width = s.w + 'px';
      card.style.height = s.h + 'px';
      card.style.transform = _slotTransform(from.x, (from.scale * from.w) / s.w, (from.scale * from.h) / s.h);
      // Commits the starting look so the transition runs from it.
      void card.offsetWidth;
    }
    card.style.transition = _SLIDE_TRANSITION;
  }
  card.style.width = s.w + 'px';
  card.style.height = s.h + 'px';
  card.style.transform = _slotTransform(s.x, s.scale);
  card.style.opacity = String(s.opacity);
  card.style.filter = `brightness(${s.bright})`;
  card.style.zIndex = String(s.z);
  card.style.boxShadow = s.x === 0 ? _SHADOW_CENTRE : _SHADOW_SIDE;
  card._pose = { x: s.x, scale: s.scale, w: s.w, h: s.h };
}

// Sends a card off the stage at horizontal offset x (instantly for an entering
// card, animated for a leaving one).
function _moveOffstage(card, x, instant) {
  card.style.transition = instant ? 'none' : _LEAVE_TRANSITION;
  card.style.transform = _slotTransform(x, _OFFSTAGE_SCALE);
  card.style.opacity = '0';
  card._pose = { ...card._pose, x, scale: _OFFSTAGE_SCALE };
}

function _addFallbackFace(card, g) {
  const colour = _CARD_PALETTE[(g.id - 1) % 7];
  if (colour) card.style.backgroundColor = colour;
  card.insertBefore(_el('div', { className: 'card-face' }, _el('div', { className: 'card-bg', text: g.title })), card.firstChild);
}

function _buildInstallOverlay(g) {
  const pct = Number(g.progress) || 0;
  return _el(
    'div',
    { className: 'card-overlay', id: 'ov-' + g.id },
    _el('div', { className: 'card-fill', id: 'fill-' + g.id, style: { height: pct + '%' } }),
    _el('div', { className: 'card-pct', id: 'pct-' + g.id, text: Math.round(pct) + '%' })
  );
}

// A card's name: the title and the badge's words without their leading sign, with
// the percentage the card shows while the game installs, or the time played.
function _cardLabel(g) {
  const label = _plainText(g.title) + ', ' + _getGameStatus(g).label.replace(/^\S+\s+/u, '') + _playtimeCardNote(g);
  return g.installing ? label + ' ' + Math.round(Number(g.progress) || 0) + '%' : label;
}

// Names the game's cards afresh, where the library shows them.
function _renameGameCards(key) {
  const carousel = document.getElementById('carousel');
  const g = carousel ? _libEntryById(key) : null;
  if (!g) return;
  for (const card of carousel.querySelectorAll('.game-card')) {
    if (card.dataset.gameId === key) card.setAttribute('aria-label', _cardLabel(g));
  }
}

// The time a game's cards say changed (playtime.js): their names follow.
_watchCardPlaytime((key) => _renameGameCards(key));

// The progress of entry g's run on each of its cards (with a short catalogue a game
// has several): the overlay's fill and percentage, and the card's name.
function _paintCardProgress(g, pct, pctText) {
  const carousel = document.getElementById('carousel');
  if (!carousel) return;
  for (const card of carousel.children) {
    if (card.dataset.gameId !== String(g.id)) continue;
    const label = _cardLabel(g);
    if (card.getAttribute('aria-label') !== label) card.setAttribute('aria-label', label);
    for (const child of card.children) {
      if (child.id === 'ov-' + g.id) {
        if (child.firstChild.style.height !== pct + '%') child.firstChild.style.height = pct + '%';
        if (child.lastChild.textContent !== pctText) child.lastChild.textContent = pctText;
      }
    }
  }
}

// True when every card shows its game as installing exactly while its catalogue entry
// is (the overlay), so that a run's progress can be painted without a rebuild.
function _cardsShowInstalling() {
  const carousel = document.getElementById('carousel');
  if (!carousel) return true;
  for (const card of carousel.querySelectorAll('.game-card')) {
    const g = _libEntryById(card.dataset.gameId);
    if (g && Boolean(card.querySelector('.card-overlay')) !== (g.installing === true)) return false;
  }
  return true;
}

// The cards follow the install runs (install_runs.js keeps the entries' `installing`
// and `progress`): the end of a run, or a game that starts or stops installing,
// rebuilds them; any other change paints the percentages where they are.
watchInstallRuns((change) => {
  if (change.type === 'done' || change.type === 'failed' || !_cardsShowInstalling()) {
    _buildCarousel();
    return;
  }
  for (const run of change.type === 'step' ? [change.run] : installRuns()) {
    const g = _libEntryById(run.game_id);
    if (g && g.installing) _paintCardProgress(g, Number(g.progress) || 0, Math.round(Number(g.progress) || 0) + '%');
  }
});

// A card in the centre takes the keyboard focus; the others are only pictures to a
// screen reader (the carousel's keys and buttons turn it).
function _setCardRole(card, slot) {
  const centre = slot === _CENTRE_SLOT;
  card.tabIndex = centre ? 0 : -1;
  if (centre) card.removeAttribute('aria-hidden');
  else card.setAttribute('aria-hidden', 'true');
}

function _buildBadge(g) {
  const look = _getGameStatus(g);
  return _el('div', {
    className: 'game-status-badge',
    text: look.label,
    style: { color: look.color, background: look.bg, borderColor: look.border },
  });
}

// What a card built for entry g shows, as one text: a card with the same look needs
// no new build, wherever it stands. The install progress is left out: it is painted
// on the card as it comes (_paintCardProgress).
function _cardLook(g) {
  return JSON.stringify([g.id, g.title, g.cover, _getGameStatus(g).label, g.installing === true]);
}

// One card for entry g at catalogue index idx, placed in slot si.
function _buildCard(g, idx, si) {
  const card = _el('button', {
    type: 'button',
    className: 'game-card',
    data: { idx: String(idx), slot: String(si), gameId: String(g.id) },
    aria: { label: _cardLabel(g) },
    // The catalogue index and slot as the card holds them now: a card stays on the
    // carousel across slides, and a fresh catalogue may list its game elsewhere.
    on: { click: () => _cardClick(Number(card.dataset.idx), Number(card.dataset.slot)) },
  });
  _setCardRole(card, si);
  _applySlot(card, si, true);

  if (typeof g.cover === 'string' && g.cover !== '') {
    const img = _el('img', { className: 'card-cover', alt: _plainText(g.title), draggable: false });
    img.addEventListener('error', () => {
      img.remove();
      _addFallbackFace(card, g);
    });
    _useCoverBitmap(img, g.cover);
    card.appendChild(img);
  } else {
    _addFallbackFace(card, g);
  }
  // The badge lies above the install overlay (its own stacking order) but comes first
  // in the text, so that a screen reader reads title, status, percentage, as the
  // card's name says them.
  card.appendChild(_buildBadge(g));
  if (g.installing) card.appendChild(_buildInstallOverlay(g));
  card._look = _cardLook(g);
  return card;
}

function _showEmptyCatalogue(carousel) {
  carousel.appendChild(
    _el(
      'div',
      { className: 'carousel-empty' },
      _el('div', { className: 'carousel-empty-sign', text: '🎮' }),
      _el('div', { className: 'carousel-empty-title', text: 'Игр пока нет' }),
      _el('div', { className: 'carousel-empty-text', text: 'Каталог появится здесь, как только сервер его опубликует' })
    )
  );
}

function _setCaption(text) {
  const caption = document.getElementById('game-title');
  if (!caption) return;
  caption.textContent = text === undefined || text === null ? '' : String(text);
  caption.style.opacity = '1';
}

// Rebuilds all five cards and the caption from the catalogue and _ci. Does
// nothing while the library is not shown.
function _buildCarousel() {
  const carousel = document.getElementById('carousel');
  if (!carousel) return;
  const games = _libCatalogue();
  const n = games.length;
  // The keyboard was on the carousel: it moves to the new centred card.
  const refocus = carousel.contains(document.activeElement);
  carousel.replaceChildren();
  if (n === 0) {
    _showEmptyCatalogue(carousel);
    _setCaption('');
    return;
  }
  const centre = _libWrap(_ci, n);
  const cards = SLOTS.map((_, si) => {
    const idx = _libWrap(centre + si - _CENTRE_SLOT, n);
    return _buildCard(games[idx], idx, si);
  });
  carousel.append(...cards);
  _setCaption(games[centre].title);
  if (refocus) cards[_CENTRE_SLOT].focus({ preventScroll: true });
}

// dir +1: next game, -1: previous one. Dropped while a slide runs.
function carouselSlide(dir) {
  if (_sliding) return;
  const carousel = document.getElementById('carousel');
  const n = _libCatalogue().length;
  if (!carousel || n === 0) return;
  const focused = carousel.contains(document.activeElement);

  // Reduced motion: the next game is simply there.
  if (_reducedMotion()) {
    _ci = _libWrap(_ci + dir, n);
    _buildCarousel();
    if (!focused) _announceCentredGame();
    return;
  }
  _sliding = true;

  for (const card of Array.from(carousel.querySelectorAll('.game-card'))) {
    const slot = Number(card.dataset.slot) - dir;
    if (slot >= 0 && slot < SLOTS.length) {
      card.dataset.slot = String(slot);
      _setCardRole(card, slot);
      _applySlot(card, slot, false);
      // The focus goes with the centre (a screen reader reads the new game).
      if (focused && slot === _CENTRE_SLOT) card.focus({ preventScroll: true });
    } else {
      card.dataset.leaving = 'true';
      _moveOffstage(card, dir > 0 ? -_OFFSTAGE_X : _OFFSTAGE_X, false);
    }
  }

  _ci = _libWrap(_ci + dir, n);
  if (!focused) _announceCentredGame();

  const caption = document.getElementById('game-title');
  if (caption) caption.style.opacity = '0';
  setTimeout(() => {
    const games = _libCatalogue();
    if (games.length) _setCaption(games[_libWrap(_ci, games.length)].title);
  }, _CAPTION_SWAP_MS);

  const enterSlot = dir > 0 ? SLOTS.length - 1 : 0;
  const enterIdx = _libWrap(_ci + enterSlot - _CENTRE_SLOT, n);
  const entering = _buildCard(_libCatalogue()[enterIdx], enterIdx, enterSlot);
  _moveOffstage(entering, dir > 0 ? _OFFSTAGE_X : -_OFFSTAGE_X, true);
  carousel.appendChild(entering);
  requestAnimationFrame(() => requestAnimationFrame(() => _applySlot(entering, enterSlot, false)));

  // The cards that moved stay where they are: the one that left goes, and only a card
  // whose game changed meanwhile is built anew.
  setTimeout(() => {
    if (carousel.isConnected) {
      for (const card of carousel.querySelectorAll('.game-card[data-leaving]')) card.remove();
      _refreshCarousel();
      // The cover of the next game to enter on either side, ready before it does.
      const games = _libCatalogue();
      for (const step of [-3, 3]) {
        const g = games.length ? games[_libWrap(_ci + step, games.length)] : null;
        if (g) _prepareCoverBitmap(g.cover);
      }
    }
    _sliding = false;
  }, _REBUILD_AFTER_MS);
}

// The centred card as the carousel shows it now, or null.
function _centredCard() {
  return document.querySelector('#carousel .game-card[data-slot="2"]');
}

// Tells a screen reader which game the carousel turned to, when the keyboard is not
// on the carousel (a focused card is read by itself).
function _announceCentredGame() {
  const games = _libCatalogue();
  if (!games.length) return;
  const g = games[_libWrap(_ci, games.length)];
  _announce(_cardLabel(g));
}

// A click on the card built for catalogue index idx in slot si.
function _cardClick(idx, si) {
  if (si === 1) carouselSlide(-1);
  else if (si === 3) carouselSlide(1);
  else if (si === _CENTRE_SLOT) _activateGame(idx);
}

// Opens the install dialog for the game at idx in the mode its state calls for. A
// game with an install running opens onto that run; a game whose executable has
// vanished is forgotten first and opens for install.
async function _activateGame(idx) {
  const games = _libCatalogue();
  if (!games.length) return;
  idx = _libWrap(idx, games.length);
  const g = games[idx];
  if (!g) return;

  if (await _openRunningInstall(idx, g)) return;

  if (g.installed && g.execPath && _hasBridge()) {
    let present;
    try {
      present = await _hostIsGameInstalled(g.execPath);
    } catch (e) {
      return;
    }
    if (present === false) {
      g.installed = false;
      g.installedVersion = null;
      _forgetInstallRecord(g.id).catch(() => {});
      _buildCarousel();
    }
  }

  let mode = 'install';
  if (g.installed) {
    mode = _versionNewer(_versionOrDefault(g.version), _versionOrDefault(g.installedVersion)) ? 'update' : 'launch';
  }
  _pendingIdx = idx;
  _pendingInstallMode = mode;
  await _openInstallModal(g, mode);
}

function _onLibraryKey(e) {
  if (currentScreen !== 'main' || !document.getElementById('carousel')) return;
  // Letters typed into a text field (the developer panel's editors) are text.
  const t = e.target;
  if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
  if (e.key === 'a' || e.key === 'A' || e.key === 'ArrowLeft') carouselSlide(-1);
  else if (e.key === 'd' || e.key === 'D' || e.key === 'ArrowRight') carouselSlide(1);
}

// The catalogue index in `games` of the entry whose id is that of old[i], or null.
function _libIndexOfSame(old, i, games) {
  if (i === null || !old.length) return null;
  const g = old[_libWrap(i, old.length)];
  if (!g) return null;
  const found = games.findIndex((e) => e && String(e.id) === String(g.id));
  return found >= 0 ? found : null;
}

// After the catalogue was replaced (its entries were `old`): the centred game and the
// open dialog's game stay the ones they were, wherever the new catalogue lists them,
// and only the cards that now show something else are built anew, each where it
// stands (the caption likewise); the others keep their element, and so the focus.
// A slide under way brings the cards up to date when it ends.
function _carouselCatalogueReplaced(old) {
  const games = _libCatalogue();
  if (games === old) return;
  const centre = _libIndexOfSame(old, _ci, games);
  if (centre !== null) _ci = centre;
  const pending = _libIndexOfSame(old, _pendingIdx, games);
  if (pending !== null) _pendingIdx = pending;
  if (!_sliding) _refreshCarousel();
}

// Brings the five cards in their slots and the caption up to the catalogue and _ci:
// a card that shows what its slot calls for stays (and with it the focus), any other
// is built anew where it stands. Without five cards in place, all are built.
function _refreshCarousel() {
  const carousel = document.getElementById('carousel');
  if (!carousel) return;
  const games = _libCatalogue();
  const cards = Array.from(carousel.querySelectorAll('.game-card'));
  const slots = new Set(cards.map((card) => card.dataset.slot));
  if (!games.length || cards.length !== SLOTS.length || slots.size !== SLOTS.length) {
    _buildCarousel();
    return;
  }
  const n = games.length;
  const at = _libWrap(_ci, n);
  for (const card of cards) {
    const si = Number(card.dataset.slot);
    const idx = _libWrap(at + si - _CENTRE_SLOT, n);
    if (card._look === _cardLook(games[idx])) {
      card.dataset.idx = String(idx);
      continue;
    }
    const fresh = _buildCard(games[idx], idx, si);
    const focused = card === document.activeElement;
    card.replaceWith(fresh);
    if (focused) fresh.focus({ preventScroll: true });
  }
  const caption = document.getElementById('game-title');
  if (caption && caption.textContent !== String(games[at].title ?? '')) _setCaption(games[at].title);
}

// Wait from a visit's configuration load to the launcher update check (ms).
const _UPDATE_CHECK_AFTER_MS = 2000;

// Each visit shows the catalogue the page holds at once (the last one merged with the
// install records: the kept one, or the last reply), then loads the configuration
// and brings the cards it changes up to date; the launcher update check follows 2 s
// after the load.
async function init_main() {
  const tb = document.getElementById('tb-placeholder');
  if (tb) tb.innerHTML = titlebarHTML('main');
  const carousel = document.getElementById('carousel');
  _tellDamagedRecords();
  markInstallRunsOnEntries();
  _prepareCardShadows();

  _buildCarousel();
  carousel.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      carouselSlide(e.deltaY > 0 ? 1 : -1);
    },
    { passive: false }
  );

  if (_libraryKeyHandler) document.removeEventListener('keydown', _libraryKeyHandler);
  _libraryKeyHandler = (e) => _onLibraryKey(e);
  document.addEventListener('keydown', _libraryKeyHandler);

  const shown = _libCatalogue();
  await loadConfig();
  setTimeout(() => checkLauncherUpdate(), _UPDATE_CHECK_AFTER_MS);
  // Left (or re-entered) while the configuration loaded: the newer visit shows it.
  if (!carousel.isConnected) return;
  markInstallRunsOnEntries();
  _carouselCatalogueReplaced(shown);
  // This visit's catalogue is the one the configuration load gave (for the whole-app
  // tests, which change an entry only once no reply can replace it).
  carousel.dataset.refreshed = 'true';
}
