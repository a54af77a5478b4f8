// What a screen reader is told without moving the focus: toasts (errors at once),
// install progress in stages and whole tens, achievements, carousel turns, sign-in
// errors.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, until } from './lib/harness.mjs';
import { catalogue, openLibrary, hostRun } from './lib/library_fixture.mjs';

const h = usePageHarness();

// Records every text put into the two live regions, in order: [kind, text].
async function listen(t) {
  await t.eval(() => {
    window.__said = [];
    const kinds = { 'a11y-polite': 'polite', 'a11y-assertive': 'assertive' };
    // One observer for both, so the record keeps their order.
    const observer = new MutationObserver((records) => {
      for (const r of records) for (const node of r.addedNodes) window.__said.push([kinds[r.target.id], node.textContent]);
    });
    for (const id of Object.keys(kinds)) observer.observe(document.getElementById(id), { childList: true });
  });
}

const said = (t) => t.eval(() => window.__said.slice());

// The library with one game and its install dialog open, ready to install.
async function installDialogOfOneGame() {
  const t = await openLibrary(h, { games: catalogue(1), bridge: {} });
  await t.eval(() => _activateGame(0));
  await t.page.waitForSelector('#modal-install:not(.hidden) .mi-disk');
  return t;
}

// Starts the dialog's install and waits until the host is asked for it.
async function startDialogInstall(t) {
  await t.eval(() => startInstall());
  await until(() => t.bridge.invokes('install_game').length === 1, { what: 'install_game' });
}

describe('live regions', () => {
  test('the two regions are there from the start, polite and assertive, and read by screen readers only', async () => {
    const t = await h.open({ boot: false });
    const regions = await t.eval(() =>
      ['a11y-polite', 'a11y-assertive'].map((id) => {
        const el = document.getElementById(id);
        const r = el.getBoundingClientRect();
        return [el.getAttribute('aria-live'), r.width <= 1 && r.height <= 1];
      })
    );
    assert.deepEqual(regions, [
      ['polite', true],
      ['assertive', true],
    ]);
  });

  test('toasts: info and success politely, errors assertively; the same text twice is said twice', async () => {
    const t = await h.open({ boot: false });
    await listen(t);
    await t.eval(() => {
      showToast('Заявка отправлена!', 'success');
      showToast('Ошибка сети', 'error');
      showToast('Запуск: Game 1');
      showToast('Запуск: Game 1');
    });
    assert.deepEqual(await said(t), [
      ['polite', 'Заявка отправлена!'],
      ['assertive', 'Ошибка сети'],
      ['polite', 'Запуск: Game 1'],
      ['polite', 'Запуск: Game 1'],
    ]);
  });

  test('achievement pop-ups are said with their caption, title and description; their signs are hidden', async () => {
    const t = await h.open({ boot: false });
    await listen(t);
    await t.eval(() => {
      showAchievement({ title: 'Первый прыжок', desc: 'Прыгнуть один раз', icon: '🚀' });
      showAchievement({ title: '<b>Без описания</b>' });
    });
    assert.deepEqual(await said(t), [
      ['polite', 'Достижение получено. Первый прыжок. Прыгнуть один раз'],
      ['polite', 'Достижение получено. <b>Без описания</b>'],
    ]);
    const hidden = await t.eval(() =>
      Array.from(document.querySelectorAll('.achievement-icon, .achievement-lock')).map((e) => e.getAttribute('aria-hidden'))
    );
    assert.deepEqual(hidden, ['true', 'true', 'true', 'true']);
  });

  test('install progress: each stage and each whole ten per cent once, not every event; the end by its toast', async () => {
    const t = await installDialogOfOneGame();
    await listen(t);
    await startDialogInstall(t);
    // Uneven steps, as downloads report them.
    const percents = [0, 1, 2, 5, 9, 10, 11, 14, 19, 23, 27, 35, 36, 48, 50, 61, 69, 70, 78, 80, 85, 91, 97, 98];
    for (const percent of percents) await t.bridge.emit('install_progress', { game_id: 1, stage: 'downloading', percent });
    await t.bridge.emit('install_progress', { game_id: 1, stage: 'extracting', percent: 99 });
    // The bar tells its value too, and the card's name its percentage.
    assert.equal(await t.eval(() => document.querySelector('#modal-install [role="progressbar"]').getAttribute('aria-valuenow')), '99');
    assert.equal(await t.eval(() => _centredCard().getAttribute('aria-label')), 'Game 1, Устанавливается... 99%');
    await t.bridge.emit('install_progress', { game_id: 1, stage: 'done', percent: 100 });
    assert.deepEqual(await said(t), [
      ['polite', 'Скачивание... 0%'],
      ['polite', '10%'],
      ['polite', '20%'],
      ['polite', '30%'],
      ['polite', '40%'],
      ['polite', '50%'],
      ['polite', '60%'],
      ['polite', '70%'],
      ['polite', '80%'],
      ['polite', '90%'],
      ['polite', 'Распаковка... 90%'],
      ['polite', 'Game 1 установлена!'],
    ]);
  });

  test('a waiting run\'s place in the queue is said as it changes, and a pause', async () => {
    const t = await installDialogOfOneGame();
    await listen(t);
    await startDialogInstall(t);
    for (const run of [hostRun(1, { position: 2 }), hostRun(1, { position: 2 }), hostRun(1, { position: 1 }), hostRun(1, { state: 'paused', position: 1 })]) {
      await t.bridge.emit('download_queue', [run]);
    }
    assert.deepEqual(await said(t), [
      ['polite', 'В очереди: 2-я 0%'],
      ['polite', 'В очереди: 1-я 0%'],
      ['polite', 'Пауза 0%'],
    ]);
  });

  test('an install failure is said at once', async () => {
    const t = await installDialogOfOneGame();
    await startDialogInstall(t);
    await listen(t);
    await t.bridge.emit('install_failed', { game_id: 1, message: 'Нет места на диске' });
    assert.deepEqual(await said(t), [['assertive', 'Ошибка установки: Нет места на диске']]);
  });

  test('a carousel turned while the keyboard is elsewhere says the new game; a focused card is read by itself', async () => {
    const t = await openLibrary(h, { games: catalogue(3) });
    await listen(t);
    await t.eval(() => carouselSlide(1));
    await t.page.waitForFunction(() => !_sliding);
    await t.eval(() => document.querySelector('#carousel .game-card[data-slot="2"]').focus());
    await t.eval(() => carouselSlide(1));
    await t.page.waitForFunction(() => !_sliding);
    assert.deepEqual(await said(t), [['polite', 'Game 2, Игра не установлена']]);
  });

  test('sign-in errors are shown in polite live regions', async () => {
    const t = await h.open({ boot: false });
    const cases = [
      ['auth', 'a-err', () => doLogin()],
      ['register', 'r-err', () => doRegister()],
    ];
    for (const [screen, id, act] of cases) {
      await t.navigate(screen);
      await t.eval(act);
      assert.deepEqual(
        await t.eval((i) => [document.getElementById(i).getAttribute('aria-live'), document.getElementById(i).textContent], id),
        ['polite', 'Заполните все поля'],
        screen
      );
    }
  });
});
