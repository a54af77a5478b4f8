// Shared pieces of the library and install dialog page tests: a catalogue, opening
// the library on it, and reading back cards, dialog and toasts.
import { until } from './harness.mjs';

// n catalogue entries with ids 1..n, none installed, no cover.
export function catalogue(n, extra = {}) {
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    title: `Game ${i + 1}`,
    cover: '',
    version: '1.0',
    downloadUrl: `http://downloads.test/game${i + 1}.zip`,
    installed: false,
    ...extra,
  }));
}

// A run of the host's download queue as install_queue and download_queue give it
// (and install_progress beside its stage): game `game_id` waiting first in the queue,
// unless fields say otherwise.
export function hostRun(game_id, fields = {}) {
  return {
    game_id,
    title: `Game ${game_id}`,
    state: 'queued',
    stage: 'queued',
    percent: 0,
    bytes_done: 0,
    bytes_total: 0,
    bytes_per_second: null,
    seconds_left: null,
    position: 1,
    ...fields,
  };
}

// Opens the page (no start-up), puts `games` into the configuration and shows the
// library; resolves once its carousel is built. Other options go to h.open.
export async function openLibrary(h, { games, ...options }) {
  const t = await h.open({ boot: false, ...options });
  await t.eval((list) => {
    CONFIG.games = list;
  }, games);
  await t.navigate('main');
  await waitForCarousel(t);
  return t;
}

// Puts a fresh catalogue into the shown library and centres its first game, so
// one page can serve a whole table of cases.
export function resetLibrary(t, games) {
  return t.eval((list) => {
    CONFIG.games = list;
    _ci = 0;
    closeInstallModal();
    _buildCarousel();
  }, games);
}

// Waits until the library's carousel is built (init_main goes on after navigate).
// Polls from here, so a paused page clock is no obstacle; with clock, runs it on.
export async function waitForCarousel(t, { clock = false } = {}) {
  await until(
    async () => {
      const built = await t.eval(
        () => document.querySelectorAll('#carousel .game-card').length === 5 || !!document.querySelector('#carousel .carousel-empty')
      );
      if (!built && clock) await t.page.clock.runFor(20);
      return built;
    },
    { what: 'the library carousel' }
  );
}

// Game ids of the carousel's cards, by slot (left to right).
export function slotIds(t) {
  return t.eval(() =>
    Array.from(document.querySelectorAll('#carousel .game-card'))
      .sort((a, b) => a.dataset.slot - b.dataset.slot)
      .map((c) => Number(c.dataset.gameId))
  );
}

export function caption(t) {
  return t.eval(() => document.getElementById('game-title').textContent);
}

// Lets a slide run to its end (the rebuild comes 560 ms after the start).
export async function finishSlide(t) {
  await t.page.clock.runFor(600);
}

// Texts and types of the toasts shown, oldest first (see t.toasts()).
export function toasts(t) {
  return t.toasts();
}

// The state of the install dialog's parts.
export function dialogState(t) {
  return t.eval(() => {
    const shown = (id) => !document.getElementById(id).classList.contains('hidden');
    const text = (id) => document.getElementById(id).textContent;
    return {
      open: shown('modal-install'),
      title: text('mi-title'),
      sub: text('mi-sub'),
      uninstall: shown('mi-uninstall-btn'),
      body: shown('mi-body'),
      buttons: shown('mi-btns'),
      progress: shown('mi-progress-wrap'),
      action: text('mi-action-btn'),
      actionShown: shown('mi-action-btn'),
      verify: shown('mi-tools'),
    };
  });
}

// The catalogue entry with this id, as the page holds it.
export function entry(t, id) {
  return t.eval((gid) => CONFIG.games.find((g) => g.id === gid), id);
}
