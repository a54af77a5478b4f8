// The launcher with the keyboard alone: Tab order, opening a game from the centred
// card, dialogs that keep the focus and give it back, Escape, the title bar keeping
// the focus across screens.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, until } from './lib/harness.mjs';
import { catalogue, openLibrary } from './lib/library_fixture.mjs';

const h = usePageHarness();

const ME = { username: 'ann_1', token: 'tok', id: 424242 };
const FRIENDS = [
  { id: 1, username: 'alice', displayName: 'Alice W', online: true },
  { id: 2, username: 'bob12', online: false },
];

// What has the focus: its accessible name when it has one, else tag#id.class.
function focused(t) {
  return t.eval(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.getAttribute('aria-label') || el.textContent.trim() || el.tagName.toLowerCase() + (el.id ? '#' + el.id : '');
  });
}

const dialogOpen = (t) => t.eval(() => !document.getElementById('modal-install').classList.contains('hidden'));
const focusInDialog = (t, id) => t.eval((i) => document.getElementById(i).contains(document.activeElement), id);
const centredHasFocus = (t) => t.eval(() => document.activeElement === document.querySelector('#carousel .game-card[data-slot="2"]'));

// Presses Tab n times and lists what had the focus after each press.
async function tabs(t, n, key = 'Tab') {
  const seen = [];
  for (let i = 0; i < n; i++) {
    await t.page.keyboard.press(key);
    seen.push(await focused(t));
  }
  return seen;
}

describe('library', () => {
  test('Tab reaches the centred game after the title bar; Enter opens it; Tab stays in the dialog; Escape closes it and the focus returns', async () => {
    const t = await openLibrary(h, { games: catalogue(5) });
    assert.deepEqual(await tabs(t, 7), ['Главная', 'Новости', 'Друзья', 'Уведомления', 'Профиль', 'Загрузки', 'Game 1, Игра не установлена']);

    await t.page.keyboard.press('Enter');
    await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'mi-action-btn');
    assert.equal(await dialogOpen(t), true);

    // Round the dialog's controls both ways, never outside it.
    const forward = await tabs(t, 4);
    assert.deepEqual(forward, ['C:', 'Закрыть', '▶ Установить', 'C:']);
    const backward = await tabs(t, 3, 'Shift+Tab');
    assert.deepEqual(backward, ['▶ Установить', 'Закрыть', 'C:']);

    await t.page.keyboard.press('Escape');
    assert.equal(await dialogOpen(t), false);
    assert.equal(await centredHasFocus(t), true);
  });

  test('Space opens the centred game too; the arrows turn the carousel and the focus stays on the centre', async () => {
    const t = await openLibrary(h, { games: catalogue(5) });
    await t.eval(() => document.querySelector('#carousel .game-card[data-slot="2"]').focus());
    await t.page.keyboard.press('ArrowRight');
    await t.page.waitForFunction(() => !_sliding && document.activeElement.getAttribute('aria-label') === 'Game 2, Игра не установлена');
    assert.equal(await centredHasFocus(t), true);
    await t.page.keyboard.press('a');
    await t.page.waitForFunction(() => !_sliding && _ci === 0);
    assert.equal(await focused(t), 'Game 1, Игра не установлена');

    await t.page.keyboard.press('Space');
    await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'mi-action-btn');
    assert.equal(await t.eval(() => document.getElementById('mi-title').textContent), 'Установка: Game 1');
  });

  test('only the centred card is in the Tab order; the others are hidden from screen readers', async () => {
    const t = await openLibrary(h, { games: catalogue(5) });
    const cards = await t.eval(() =>
      Array.from(document.querySelectorAll('#carousel .game-card'))
        .sort((a, b) => a.dataset.slot - b.dataset.slot)
        .map((c) => [c.tagName, c.tabIndex, c.getAttribute('aria-hidden')])
    );
    assert.deepEqual(cards, [
      ['BUTTON', -1, 'true'],
      ['BUTTON', -1, 'true'],
      ['BUTTON', 0, null],
      ['BUTTON', -1, 'true'],
      ['BUTTON', -1, 'true'],
    ]);
  });

  test('Escape closes the dialog of a run in progress: the run goes on, its card has the focus, Enter opens onto the run again', async () => {
    const t = await openLibrary(h, { games: catalogue(1), bridge: {} });
    await t.eval(() => document.querySelector('#carousel .game-card[data-slot="2"]').focus());
    await t.page.keyboard.press('Enter');
    await t.page.waitForSelector('#modal-install:not(.hidden) .mi-disk');
    await t.eval(() => startInstall());
    await until(() => t.bridge.invokes('install_game').length === 1, { what: 'install_game' });
    assert.equal(await focused(t), 'Отмена');
    await t.page.keyboard.press('Escape');
    assert.equal(await dialogOpen(t), false);
    assert.equal(await centredHasFocus(t), true);
    assert.equal(await focused(t), 'Game 1, Устанавливается... 0%');
    await t.bridge.emit('install_progress', { game_id: 1, stage: 'downloading', percent: 30 });
    assert.equal(await focused(t), 'Game 1, Устанавливается... 30%');
    await t.page.keyboard.press('Enter');
    await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'mi-cancel-btn');
    assert.equal(await t.eval(() => document.getElementById('mi-pct-label').textContent), '30%');
    assert.equal(t.bridge.invokes('install_game').length, 1);
    // Round the run's controls: "Пауза", "Отмена" and "✕ Закрыть".
    assert.deepEqual(await tabs(t, 3), ['Закрыть', 'Пауза', 'Отмена']);
  });
});

describe('Escape', () => {
  test("closes the add-friend dialog and the friend's profile card; the focus goes back", async () => {
    const t = await h.open({ boot: false, backend: { 'GET /friends': { json: { friends: FRIENDS } } } });
    await t.eval((u) => {
      currentUser = u;
    }, ME);
    await t.navigate('friends');
    await t.page.waitForSelector('#fl-list .fl-row');

    await t.page.focus('.fr-add-btn');
    await t.page.keyboard.press('Enter');
    await t.page.waitForFunction(() => document.activeElement.id === 'add-friend-input');
    assert.deepEqual(await tabs(t, 3), ['Отправить заявку', 'Отмена', 'input#add-friend-input']);
    await t.page.keyboard.press('Escape');
    assert.equal(await t.eval(() => document.getElementById('modal-add-friend').classList.contains('hidden')), true);
    assert.equal(await t.eval(() => document.activeElement.classList.contains('fr-add-btn')), true);

    // The profile lists the friends; Enter opens one's card, Escape goes back to it.
    await t.navigate('profile');
    await t.page.waitForSelector('.pu-friend');
    await t.page.focus('.pu-friend >> nth=1');
    await t.page.keyboard.press('Enter');
    await t.page.waitForFunction(() => currentScreen === 'view-profile');
    await t.page.keyboard.press('Escape');
    await t.page.waitForFunction(() => currentScreen === 'profile' && document.activeElement.classList.contains('pu-friend'));
    assert.equal(await focused(t), 'bob12');
  });

  test('a Tab pressed the moment the add-friend dialog opens is not undone later', async () => {
    const t = await h.open({ boot: false, clock: true, backend: { 'GET /friends': { json: { friends: FRIENDS } } } });
    await t.eval((u) => {
      currentUser = u;
    }, ME);
    await t.navigate('friends');
    await t.page.waitForSelector('#fl-list .fl-row');
    await t.pauseClock();

    await t.page.focus('.fr-add-btn');
    await t.page.keyboard.press('Enter');
    assert.equal(await focused(t), 'input#add-friend-input');
    await t.page.keyboard.press('Tab');
    await t.page.clock.runFor(1000);
    assert.equal(await focused(t), 'Отправить заявку');
  });

  test('closes the developer panel, which held the focus, and gives it back', async () => {
    const t = await openLibrary(h, { games: catalogue(3) });
    // As the running launcher does (start-up is skipped here).
    await t.eval(() => window.addEventListener('keydown', _onGlobalKey));
    await t.eval(() => document.querySelector('#carousel .game-card[data-slot="2"]').focus());
    await t.page.keyboard.press('F12');
    assert.equal(await focused(t), 'Config');
    assert.deepEqual(await tabs(t, 4), ['CSS', 'JS', 'HTML', 'Закрыть']);
    const round = await tabs(t, 5);
    assert.equal(round.length, 5);
    assert.equal(await focusInDialog(t, 'kz-panel'), true);
    await t.page.keyboard.press('Escape');
    assert.equal(await t.eval(() => document.getElementById('kz-panel').classList.contains('hidden')), true);
    assert.equal(await centredHasFocus(t), true);
    // Escape with the panel over the open install dialog closes only the panel.
    await t.page.keyboard.press('Enter');
    await t.page.waitForFunction(() => document.activeElement.id === 'mi-action-btn');
    await t.page.keyboard.press('F12');
    await t.page.keyboard.press('Escape');
    assert.equal(await dialogOpen(t), true);
    assert.equal(await focused(t), '▶ Установить');
  });
});

describe('title bar', () => {
  test('a title bar button pressed from the keyboard has the focus again on the next screen', async () => {
    const t = await h.open({ boot: false, backend: { 'GET /news': { json: [] } } });
    await t.navigate('auth');
    await tabs(t, 2);
    assert.equal(await focused(t), 'Новости');
    await t.page.keyboard.press('Enter');
    await t.page.waitForFunction(() => currentScreen === 'news' && document.activeElement.id === 'news');
    assert.equal(await t.eval(() => document.activeElement.getAttribute('aria-current')), 'page');
    await t.page.keyboard.press('Shift+Tab');
    await t.page.keyboard.press('Enter');
    await t.page.waitForFunction(() => currentScreen === 'main' && document.activeElement.id === 'main');
  });
});
