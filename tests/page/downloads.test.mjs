// The downloads panel: the title-bar button and its badge, the list of runs with
// their speed, time left and buttons, the bandwidth limit, the line on what the
// downloads cache holds, keyboard use, and the end of runs the page did not start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, until, reject } from './lib/harness.mjs';
import { openLibrary, entry, toasts, hostRun } from './lib/library_fixture.mjs';

const h = usePageHarness();
const MIB = 1024 * 1024;

const RUNS = [
  hostRun(1, { title: 'Alpha', state: 'active', stage: 'downloading', percent: 40, bytes_done: 4, bytes_total: 10, bytes_per_second: 12.3 * MIB, seconds_left: 100, position: null }),
  hostRun(2, { title: 'Beta', position: 1 }),
  hostRun(3, { title: 'Gamma', state: 'paused', stage: 'downloading', percent: 20, bytes_done: 2, bytes_total: 10, position: 2 }),
];

const games = [{ id: 9, title: 'Some Game', cover: '', version: '1.0', downloadUrl: 'http://downloads.test/some.zip', installed: false }];

function open(bridge = {}) {
  return openLibrary(h, { games, bridge: { install_queue: RUNS, get_download_settings: { bytesPerSecond: 2 * MIB }, ...bridge } });
}

const rows = (t) =>
  t.eval(() =>
    Array.from(document.querySelectorAll('#dl-list .dl-run')).map((li) => ({
      title: li.querySelector('.dl-title').textContent,
      now: li.querySelector('.dl-track').getAttribute('aria-valuenow'),
      state: li.querySelector('.dl-state').textContent,
      speed: li.querySelector('.dl-speed').textContent,
      buttons: Array.from(li.querySelectorAll('button')).map((b) => [b.getAttribute('aria-label'), b.disabled]),
    }))
  );

const badge = (t) =>
  t.eval(() => {
    const b = document.querySelector('#screen-container .titlebar #downloads');
    return { label: b.getAttribute('aria-label'), badge: b.querySelector('.badge')?.textContent ?? null };
  });

test('the title bar keeps its five screen buttons and gains downloads with a count badge', async () => {
  const t = await open({ install_queue: [] });
  assert.deepEqual(
    await t.eval(() => Array.from(document.querySelectorAll('#screen-container .titlebar-icons .icon-btn')).map((b) => b.id)),
    ['main', 'news', 'friends', 'notifications', 'profile']
  );
  assert.deepEqual(await badge(t), { label: 'Загрузки', badge: null });
  await t.bridge.emit('download_queue', RUNS);
  assert.deepEqual(await badge(t), { label: 'Загрузки, в очереди: 3', badge: '3' });
  // A new screen's title bar shows the same count.
  await t.navigate('news');
  assert.deepEqual(await badge(t), { label: 'Загрузки, в очереди: 3', badge: '3' });
  await t.bridge.emit('download_queue', []);
  assert.deepEqual(await badge(t), { label: 'Загрузки', badge: null });
});

test('the panel lists every run with its bar, speed, time left and named buttons, which send their commands', async () => {
  const t = await open({ pause_install: true, resume_install: true, move_install: true, cancel_install: true, set_download_limit: true });
  await t.page.focus('#screen-container .titlebar #downloads');
  await t.page.keyboard.press('Enter');
  await until(async () => (await rows(t)).length === 3, { what: 'three rows' });
  assert.equal(await t.eval(() => document.getElementById('downloads-panel').getAttribute('role')), 'dialog');
  assert.equal(await t.eval(() => document.querySelector('#screen-container #downloads').getAttribute('aria-expanded')), 'true');
  assert.ok(await t.eval(() => document.getElementById('downloads-panel').contains(document.activeElement)), 'the focus is in the panel');
  assert.deepEqual(await rows(t), [
    {
      title: 'Alpha',
      now: '40',
      state: 'Скачивание...',
      speed: '12,3 МБ/с · осталось ≈ 2 мин',
      buttons: [['Пауза: Alpha', false], ['Отменить: Alpha', false], ['Выше в очереди: Alpha', true]],
    },
    {
      title: 'Beta',
      now: '0',
      state: 'В очереди',
      speed: '',
      buttons: [['Пауза: Beta', false], ['Отменить: Beta', false], ['Выше в очереди: Beta', true]],
    },
    {
      title: 'Gamma',
      now: '20',
      state: 'Пауза',
      speed: '',
      buttons: [['Продолжить: Gamma', false], ['Отменить: Gamma', false], ['Выше в очереди: Gamma', false]],
    },
  ]);
  assert.equal(await t.eval(() => document.getElementById('dl-limit').value), '2');

  await t.page.getByRole('button', { name: 'Пауза: Alpha' }).click();
  await t.page.getByRole('button', { name: 'Продолжить: Gamma' }).click();
  await t.page.getByRole('button', { name: 'Выше в очереди: Gamma' }).click();
  await t.page.getByRole('button', { name: 'Отменить: Beta' }).click();
  await until(() => t.bridge.invokes('cancel_install').length === 1, { what: 'cancel_install' });
  assert.deepEqual(t.bridge.invokes('pause_install'), [{ gameId: 1 }]);
  assert.deepEqual(t.bridge.invokes('resume_install'), [{ gameId: 3 }]);
  assert.deepEqual(t.bridge.invokes('move_install'), [{ gameId: 3, position: 0 }]);
  assert.deepEqual(t.bridge.invokes('cancel_install'), [{ gameId: 2 }]);

  await t.page.getByLabel('Ограничение скорости, МБ/с (0 — без ограничения)').fill('1,5');
  await t.page.keyboard.press('Tab');
  await until(() => t.bridge.invokes('set_download_limit').length === 1, { what: 'set_download_limit' });
  assert.deepEqual(t.bridge.invokes('set_download_limit'), [{ bytesPerSecond: 1.5 * MIB }]);

  // A step of the active run repaints its row in place.
  await t.bridge.emit('install_progress', { game_id: 1, stage: 'downloading', percent: 75, bytes_done: 75, bytes_total: 100, bytes_per_second: 1.5 * MIB, seconds_left: 30 });
  const [alpha] = await rows(t);
  assert.deepEqual([alpha.now, alpha.speed], ['75', '1,5 МБ/с · осталось ≈ 30 с']);

  await t.page.focus('#dl-limit');
  await t.page.keyboard.press('Escape');
  assert.equal(await t.eval(() => document.getElementById('downloads-panel').classList.contains('hidden')), true);
  assert.equal(await t.eval(() => document.activeElement.id), 'downloads');
  assert.deepEqual(t.pageErrors, []);
});

test('the open panel says how much the downloads cache holds, asked again after every change of the queue', async () => {
  const GIB = 1024 * MIB;
  const t = await open({ get_download_cache: { bytes: 1.5 * GIB } });
  const line = () =>
    t.eval(() => {
      const p = document.getElementById('dl-cache');
      return p.classList.contains('hidden') ? null : p.textContent;
    });
  await t.bridge.emit('download_queue', RUNS);
  assert.equal(t.bridge.invokes('get_download_cache').length, 0, 'a closed panel asks nothing');
  await t.eval(() => openDownloadsPanel());
  await until(async () => (await line()) === 'Кэш загрузок: 1,5 ГБ', { what: 'the cache line' });
  // Each answer differs in being shown from the one before, so each is seen.
  const cases = [
    [{ bytes: 0 }, null],
    [{ bytes: 300 * 1024 + 1 }, 'Кэш загрузок: 301 КБ'],
    [reject('Ошибка'), null],
    [{ bytes: 700.25 * MIB }, 'Кэш загрузок: 700,3 МБ'],
    [{ bytes: -1 }, null],
  ];
  for (const [answer, text] of cases) {
    t.bridge.answer('get_download_cache', answer);
    await t.bridge.emit('download_queue', RUNS.slice(1));
    await until(async () => (await line()) === text, { what: `cache line ${text}` });
  }
});

test('speed and time left read as the player expects', async () => {
  const t = await open();
  const cases = [
    [12.3 * MIB, 120, '12,3 МБ/с · осталось ≈ 2 мин'],
    [0.5 * MIB, 45, '0,5 МБ/с · осталось ≈ 45 с'],
    [3 * MIB, 3 * 3600 + 600, '3,0 МБ/с · осталось ≈ 3 ч 10 мин'],
    [null, null, ''],
    [2 * MIB, null, '2,0 МБ/с'],
  ];
  for (const [rate, left, text] of cases) assert.equal(await t.eval(([r, l]) => _speedLine(r, l), [rate, left]), text, `${rate} ${left}`);
});

test('a run the page did not start: its "done" gives the entry the record the host wrote, and the page writes none', async () => {
  const t = await open({ install_queue: [hostRun(9, { title: 'Some Game', state: 'active', stage: 'downloading', percent: 90, position: null })] });
  await until(async () => (await entry(t, 9)).installing === true, { what: 'the run on the entry' });
  const record = { installed: true, installedVersion: '1.0', execPath: 'D:/G/Some_Game\\Some Game.exe', installPath: 'D:/G/Some_Game', title: 'Some Game', cover: '' };
  await t.bridge.emit('download_queue', []);
  await t.bridge.emit('install_progress', { game_id: 9, stage: 'done', percent: 100, record });
  await until(async () => (await toasts(t)).length === 1, { what: 'the toast' });
  assert.deepEqual(await toasts(t), [['Some Game установлена!', 'success']]);
  const g = await entry(t, 9);
  assert.deepEqual([g.installed, g.installing, g.installPath, g.execPath], [true, false, record.installPath, record.execPath]);
  // The end of a run nobody here knew of, without a record, is no run of this page.
  await t.bridge.emit('install_progress', { game_id: 10, stage: 'done', percent: 100 });
  assert.deepEqual(await toasts(t), [['Some Game установлена!', 'success']]);
  assert.deepEqual(t.bridge.invokes('save_game_data'), []);
});

test('a run the page did not start that fails is told, and its card shows the game as before', async () => {
  const t = await open({ install_queue: [hostRun(9, { title: 'Some Game', state: 'active', stage: 'downloading', percent: 30, position: null })] });
  await until(async () => (await entry(t, 9)).installing === true, { what: 'the run on the entry' });
  // The host takes the run off its queue before its last event.
  await t.bridge.emit('download_queue', []);
  await t.bridge.emit('install_failed', { game_id: 9, message: 'Недостаточно места на диске: нужно 1,0 ГБ, свободно 0,5 ГБ', kind: 'no_space' });
  await until(async () => (await toasts(t)).length === 1, { what: 'the toast' });
  assert.deepEqual(await toasts(t), [['Ошибка установки: Недостаточно места на диске: нужно 1,0 ГБ, свободно 0,5 ГБ', 'error']]);
  const g = await entry(t, 9);
  assert.deepEqual([g.installed, g.installing], [false, false]);
  assert.equal(await t.eval(() => document.querySelector('.game-card[data-game-id="9"] .game-status-badge').textContent), '✕ Игра не установлена');
});

test('a queued run no dialog follows shows on its card, follows its steps and leaves the card when it ends', async () => {
  // An earlier launcher left game 9 downloading; the host took the queue up before
  // the page listened, so the page asks for the queue at its start.
  const t = await open({ install_queue: [{ ...RUNS[0], game_id: 9, title: 'Some Game', percent: 30 }] });
  const card = () =>
    t.eval(() => {
      const c = document.querySelector('.game-card[data-game-id="9"]');
      return { badge: c.querySelector('.game-status-badge').textContent, pct: c.querySelector('.card-pct')?.textContent ?? null, label: c.getAttribute('aria-label') };
    });
  await until(async () => (await card()).pct !== null, { what: 'the run on the card' });
  assert.deepEqual(await card(), { badge: '⬇ Устанавливается...', pct: '30%', label: 'Some Game, Устанавливается... 30%' });
  assert.deepEqual(await badge(t), { label: 'Загрузки, в очереди: 1', badge: '1' });

  await t.bridge.emit('install_progress', { game_id: 9, stage: 'downloading', percent: 55, bytes_per_second: null, seconds_left: null });
  await until(async () => (await card()).pct === '55%', { what: 'the step on the card' });
  assert.equal((await card()).label, 'Some Game, Устанавливается... 55%');

  // Cancelled from the panel: the queue no longer has it, and the card is as before.
  await t.bridge.emit('download_queue', []);
  await until(async () => (await card()).pct === null, { what: 'the overlay to go' });
  assert.equal((await card()).badge, '✕ Игра не установлена');

  // Queued again and done: the card shows the installed game.
  await t.bridge.emit('download_queue', [{ ...RUNS[0], game_id: 9, title: 'Some Game', percent: 0 }]);
  await until(async () => (await card()).pct === '0%', { what: 'the run back on the card' });
  const record = { installed: true, installedVersion: '1.0', execPath: 'D:/G/Some_Game\\Some Game.exe', installPath: 'D:/G/Some_Game', title: 'Some Game', cover: '' };
  await t.bridge.emit('install_progress', { game_id: 9, stage: 'done', percent: 100, record });
  await until(async () => (await card()).pct === null, { what: 'the done card' });
  assert.equal((await card()).badge, '✓ Игра готова к запуску');
});
