// Install dialog: modes, disk choice, install runs and their events, launch, uninstall.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, reject, hang, pending, until } from './lib/harness.mjs';
import { catalogue, openLibrary, resetLibrary, dialogState, toasts, entry, hostRun } from './lib/library_fixture.mjs';

const h = usePageHarness();

const INSTALLED = {
  installed: true,
  installedVersion: '1.0',
  installPath: 'D:/VidAdavevuz/Games/Some_Game',
  execPath: 'D:/VidAdavevuz/Games/Some_Game\\Some Game.exe',
};

// One game, "Some Game" (id 3), centred; fields override the catalogue entry.
function someGame(fields = {}) {
  return [{ id: 3, title: 'Some Game', cover: '', version: '1.0', downloadUrl: 'http://downloads.test/some.zip', installed: false, ...fields }];
}

// Opens the library on `games` and the dialog for the centred game.
async function openDialog(games, options = {}) {
  const t = await openLibrary(h, { games, bridge: { is_game_installed: true, ...(options.bridge || {}) }, ...options.open });
  await t.eval(() => _activateGame(0));
  return t;
}

// Starts a run from the open dialog and waits until install_game has been sent.
async function startRun(t) {
  const before = t.bridge.invokes('install_game').length;
  await t.eval(() => startInstall());
  await until(() => t.bridge.invokes('install_game').length === before + 1, { what: 'install_game' });
}

const progress = (t, game_id, stage, percent) => t.bridge.emit('install_progress', { game_id, stage, percent });
const failed = (t, game_id, message, kind = 'other') => t.bridge.emit('install_failed', { game_id, message, kind });
// The page's listeners of the runs' three events: one each for its whole life, however
// many runs come and go.
const listeners = async (t) => [
  await t.bridge.listening('install_progress'),
  await t.bridge.listening('install_failed'),
  await t.bridge.listening('download_queue'),
];
// The games of the page's list of install runs.
const runGames = (t) => t.eval(() => installRuns().map((r) => r.game_id));

const progressView = (t) =>
  t.eval(() => ({
    bar: document.getElementById('mi-bar').style.width,
    pct: document.getElementById('mi-pct-label').textContent,
    stage: document.getElementById('mi-stage-label').textContent,
  }));

describe('opening', () => {
  test('titles, subtitles, buttons and sections per mode', async () => {
    // "Проверить файлы" goes with an installed game, and needs the host.
    const cases = [
      [{ installed: false }, 'install', 'Установка: Some Game', 'Выберите диск для установки', false, true, '▶ Установить'],
      [{ ...INSTALLED, version: '2.0' }, 'update', 'Обновление: Some Game', 'Установлено: v1.0  →  Новая: v2.0', true, true, '⬆ Обновить'],
      [{ ...INSTALLED, installedVersion: undefined, version: '1.5' }, 'update', 'Обновление: Some Game', 'Установлено: v1.0  →  Новая: v1.5', true, true, '⬆ Обновить'],
      [{ ...INSTALLED, installedVersion: '1.2' , version: '1.2' }, 'launch', 'Some Game', 'v1.2 · Установлена', true, false, '▶ Запустить'],
    ];
    const t = await openDialog(someGame());
    const plain = await openLibrary(h, { games: someGame() });
    for (const [fields, mode, title, sub, uninstall, body, action] of cases) {
      for (const [page, verify] of [[t, uninstall], [plain, false]]) {
        await resetLibrary(page, someGame(fields));
        await page.eval(() => _activateGame(0));
        assert.equal(await page.eval(() => _pendingInstallMode), mode);
        assert.deepEqual(await dialogState(page), { open: true, title, sub, uninstall, body, buttons: true, progress: false, action, actionShown: true, verify }, mode);
      }
    }
  });

  test('closing hides the dialog and resets the hand-over', async () => {
    const t = await openDialog(someGame({ ...INSTALLED, version: '2.0' }));
    await t.page.click('text=✕ Закрыть');
    const d = await dialogState(t);
    assert.deepEqual([d.open, d.uninstall, d.sub], [false, false, 'Выберите параметры установки']);
    assert.deepEqual(await t.eval(() => [_pendingIdx, _pendingInstallMode]), [null, 'install']);
  });

  test('the overlay covers the whole window above the title bar', async () => {
    const t = await openDialog(someGame());
    await t.eval(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    const got = await t.eval(() => {
      const o = document.getElementById('modal-install');
      const r = o.getBoundingClientRect();
      return { z: getComputedStyle(o).zIndex, box: [r.x, r.y, r.width, r.height], width: o.querySelector('.modal-box').offsetWidth };
    });
    assert.deepEqual(got, { z: '500', box: [0, 0, 960, 640], width: 420 });
  });
});

describe('disk selector', () => {
  test('folder name: only ASCII letters, digits, "_" and "-" survive, one "_" per other character', async () => {
    const cases = [
      ['Some Game', 'Some_Game'],
      ['Космос 2', '_______2'],
      ['Игра 3000 X', '_____3000_X'],
      ['a-b_c.d:e\\f/g', 'a-b_c_d_e_f_g'],
      ['🚀 Go', '__Go'],
      ['', 'Game'],
      [undefined, 'Game'],
    ];
    const t = await openDialog(someGame());
    for (const [title, folder] of cases) {
      await resetLibrary(t, someGame({ title }));
      await t.eval(() => _activateGame(0));
      const got = await t.eval(() => [document.getElementById('mi-path').value, document.getElementById('mi-path-preview').textContent]);
      assert.deepEqual(got, ['C:/VidAdavevuz/Games/' + folder, 'Игра установится в: C:/VidAdavevuz/Games/' + folder], String(title));
    }
  });

  test('disks from the host: trailing slashes stripped, first selected, fallback C:', async () => {
    const cases = [
      [['C:\\', 'D:\\'], ['C:', 'D:']],
      [['/home/ann/', '/media/usb//'], ['/home/ann', '/media/usb']],
      [[], ['C:']],
      ['not a list', ['C:']],
      [reject('no disks'), ['C:']],
    ];
    const t = await openLibrary(h, { games: someGame(), bridge: {} });
    for (const [answer, labels] of cases) {
      t.bridge.answer('get_available_disks', answer);
      await t.eval(() => _activateGame(0));
      const got = await t.eval(() => ({
        labels: Array.from(document.querySelectorAll('#mi-disks button')).map((b) => b.textContent),
        selected: Array.from(document.querySelectorAll('#mi-disks button')).map((b) => b.classList.contains('selected')),
        path: document.getElementById('mi-path').value,
      }));
      assert.deepEqual(got, { labels, selected: labels.map((_, i) => i === 0), path: labels[0] + '/VidAdavevuz/Games/Some_Game' }, JSON.stringify(answer));
    }
  });

  test('the dialog opens at once; its main button waits for the disk row, and no install starts before it', async () => {
    const disks = pending();
    const t = await openLibrary(h, { games: someGame(), bridge: { get_available_disks: disks } });
    const opened = t.eval(() => _activateGame(0));
    await t.page.waitForFunction(() => !document.getElementById('modal-install').classList.contains('hidden'));
    const waiting = () => t.eval(() => ({
      disabled: document.getElementById('mi-action-btn').disabled,
      row: document.getElementById('mi-disks').textContent,
      path: document.getElementById('mi-path').value,
    }));
    assert.deepEqual(await waiting(), { disabled: true, row: 'Загрузка дисков...', path: '' });
    await t.page.click('#mi-action-btn', { force: true });
    await t.eval(() => startInstall());
    assert.deepEqual(t.bridge.invokes('install_game'), []);
    assert.deepEqual(await t.toasts(), []);

    disks.resolve(['E:\\']);
    await opened;
    assert.deepEqual(await waiting(), { disabled: false, row: 'E:', path: 'E:/VidAdavevuz/Games/Some_Game' });
    await startRun(t);
    assert.equal(t.bridge.invokes('install_game')[0].installPath, 'E:/VidAdavevuz/Games/Some_Game');
  });

  test('without the host one disk, C:', async () => {
    const t = await openLibrary(h, { games: someGame() });
    await t.eval(() => _activateGame(0));
    assert.deepEqual(await t.eval(() => Array.from(document.querySelectorAll('#mi-disks button')).map((b) => b.textContent)), ['C:']);
  });

  test('picking a disk restyles the row and moves the path', async () => {
    const t = await openDialog(someGame(), { bridge: { get_available_disks: ['C:\\', 'D:\\'] } });
    await t.page.click('#mi-disks button:nth-child(2)');
    await t.eval(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    const got = await t.eval(() => {
      const [c, d] = document.querySelectorAll('#mi-disks button');
      return {
        path: document.getElementById('mi-path').value,
        selected: [c.classList.contains('selected'), d.classList.contains('selected')],
        colours: [getComputedStyle(c).color, getComputedStyle(d).backgroundColor],
      };
    });
    assert.deepEqual(got, {
      path: 'D:/VidAdavevuz/Games/Some_Game',
      selected: [false, true],
      colours: ['rgba(255, 255, 255, 0.6)', 'rgb(139, 47, 201)'],
    });
  });
});

describe('sizes and free space', () => {
  const MiB = 2 ** 20;
  const GiB = 2 ** 30;
  // What the dialog shows before the player confirms.
  const room = (t) =>
    t.eval(() => ({
      size: document.getElementById('mi-size').textContent,
      disks: Array.from(document.querySelectorAll('#mi-disks .mi-disk')).map((b) => ({
        text: b.textContent,
        selected: b.classList.contains('selected'),
        full: b.classList.contains('mi-disk-full'),
        unavailable: b.getAttribute('aria-disabled') === 'true',
        reason: b.hasAttribute('aria-describedby') ? document.getElementById(b.getAttribute('aria-describedby')).textContent : null,
      })),
      path: document.getElementById('mi-path').value,
    }));

  test('sizes are written as the host writes them', async () => {
    // The host's own table (tests/host/install_free_space_test.cpp).
    const cases = [
      [0, '0,0 МБ'],
      [52428, '0,0 МБ'],
      [52429, '0,1 МБ'],
      [MiB, '1,0 МБ'],
      [700 * MiB + 300 * 1024, '700,3 МБ'],
      [1023 * MiB, '1023,0 МБ'],
      [1024 * MiB - 1, '1,0 ГБ'],
      [GiB, '1,0 ГБ'],
      [GiB + GiB / 2, '1,5 ГБ'],
      [25 * GiB + 200 * MiB, '25,2 ГБ'],
      [4096 * GiB, '4096,0 ГБ'],
    ];
    const t = await h.open({ boot: false });
    assert.deepEqual(await t.eval((c) => c.map(([bytes]) => _formatSize(bytes)), cases), cases.map(([, text]) => text));
    assert.equal(await t.eval(([n, f]) => _notEnoughSpaceText(n, f), [GiB + GiB / 2, 512 * MiB]), 'Недостаточно места на диске: нужно 1,5 ГБ, свободно 512,0 МБ');
  });

  test('the catalogue\'s sizes and every disk\'s free space are shown before the player confirms', async () => {
    const cases = [
      [{ downloadSize: 1536 * MiB, installSize: 3.5 * GiB }, '💾 Загрузка: 1,5 ГБ · На диске: 3,5 ГБ'],
      [{ downloadSize: 12345, installSize: 40960 }, '💾 Загрузка: 13 КБ · На диске: 40 КБ'],
      [{ downloadSize: 700 * MiB + 300 * 1024 }, '💾 Загрузка: 700,3 МБ'],
      [{ installSize: 2 * MiB }, '💾 На диске: 2,0 МБ'],
      [{ downloadSize: -1, installSize: 'big' }, '💾 Загрузка будет выполнена с сервера'],
      [{}, '💾 Загрузка будет выполнена с сервера'],
    ];
    const disks = [
      { disk: 'C:\\', freeBytes: 120 * GiB + GiB / 2 },
      { disk: 'D:\\', freeBytes: 700 * GiB + 300 * MiB },
      { disk: 'E:\\', freeBytes: null },
      'F:\\',
    ];
    const t = await openLibrary(h, { games: someGame(), bridge: { get_disk_space: disks, get_archive_sizes: null } });
    for (const [i, [fields, size]] of cases.entries()) {
      await resetLibrary(t, someGame({ downloadUrl: `http://downloads.test/${i}.zip`, ...fields }));
      await t.eval(() => _activateGame(0));
      const got = await room(t);
      assert.equal(got.size, size, JSON.stringify(fields));
      assert.deepEqual(
        got.disks.map((d) => [d.text, d.selected, d.full, d.unavailable]),
        [
          ['C: 120,5 ГБ свободно', true, false, false],
          ['D: 700,3 ГБ свободно', false, false, false],
          ['E:', false, false, false],
          ['F:', false, false, false],
        ],
        JSON.stringify(fields)
      );
    }
    // Only sizes the catalogue does not give are asked of the host.
    assert.deepEqual(
      t.bridge.invokes('get_archive_sizes').map((a) => a.downloadUrl),
      [2, 3, 4, 5].map((i) => `http://downloads.test/${i}.zip`)
    );
  });

  test('a disk without room is marked and refused with the host\'s text; the install starts nothing', async () => {
    const REFUSED_C = 'Недостаточно места на диске: нужно 16,0 МБ, свободно 0,0 МБ';
    const REFUSED_D = 'Недостаточно места на диске: нужно 16,0 МБ, свободно 16,0 МБ';
    const disks = [
      { disk: 'C:', freeBytes: 0 },
      { disk: 'D:', freeBytes: 16 * MiB - 1 },
      { disk: 'E:', freeBytes: 16 * MiB },
    ];
    const t = await openDialog(someGame({ downloadSize: 5 * MiB, installSize: 16 * MiB }), { bridge: { get_disk_space: disks } });
    // The first disk with room is selected; exactly the room needed is room enough.
    assert.deepEqual(await room(t), {
      size: '💾 Загрузка: 5,0 МБ · На диске: 16,0 МБ',
      disks: [
        { text: 'C: ⚠ 0 КБ свободно', selected: false, full: true, unavailable: true, reason: REFUSED_C },
        { text: 'D: ⚠ 16,0 МБ свободно', selected: false, full: true, unavailable: true, reason: REFUSED_D },
        { text: 'E: 16,0 МБ свободно', selected: true, full: false, unavailable: false, reason: null },
      ],
      path: 'E:/VidAdavevuz/Games/Some_Game',
    });

    // Chosen with the mouse, then with the keyboard: refused, the selection stays.
    // (An unavailable button takes clicks all the same; Playwright would wait for it.)
    await t.page.click('#mi-disks .mi-disk:nth-child(1)', { force: true });
    await t.page.focus('#mi-disks .mi-disk:nth-child(2)');
    await t.page.keyboard.press('Enter');
    await t.page.keyboard.press('Space');
    assert.deepEqual(await t.toasts(), [
      [REFUSED_C, 'error'],
      [REFUSED_D, 'error'],
      [REFUSED_D, 'error'],
    ]);
    const after = await room(t);
    assert.deepEqual([after.disks.map((d) => d.selected), after.path], [[false, false, true], 'E:/VidAdavevuz/Games/Some_Game']);

    // Every disk too small: the first is selected all the same, and the install is
    // refused with its text. startInstall has returned before anything could start.
    t.forgetToasts();
    t.bridge.answer('get_disk_space', disks.slice(0, 2));
    await resetLibrary(t, someGame({ installSize: 16 * MiB }));
    await t.eval(() => _activateGame(0));
    assert.equal((await room(t)).path, 'C:/VidAdavevuz/Games/Some_Game');
    await t.page.click('#mi-action-btn');
    await until(async () => (await t.toasts()).length === 1, { what: 'the refusal of the install button' });
    await t.eval(() => startInstall());
    assert.deepEqual(await t.toasts(), [
      [REFUSED_C, 'error'],
      [REFUSED_C, 'error'],
    ]);
    assert.deepEqual(t.bridge.invokes('install_game'), []);
    assert.deepEqual(await runGames(t), []);
    assert.deepEqual(await dialogState(t).then((d) => [d.open, d.body, d.buttons, d.progress]), [true, true, true, false]);
    assert.deepEqual(await entry(t, 3).then((g) => [g.installing, g.progress]), [undefined, undefined]);
  });

  test('the installed game\'s own folder is left to the host: an update there is not refused', async () => {
    // The host counts the files an update replaces as free; the page cannot.
    const disks = [{ disk: 'C:', freeBytes: MiB }, { disk: 'D:', freeBytes: MiB }];
    const t = await openDialog(someGame({ ...INSTALLED, version: '2.0', installSize: 16 * MiB }), {
      bridge: { get_disk_space: disks, install_game: null },
    });
    const got = await room(t);
    assert.deepEqual(got.disks.map((d) => [d.text, d.full]), [['C: ⚠ 1,0 МБ свободно', true], ['D: 1,0 МБ свободно', false]]);
    assert.equal(got.path, 'D:/VidAdavevuz/Games/Some_Game');
    await startRun(t);
    assert.equal(t.bridge.invokes('install_game')[0].installPath, 'D:/VidAdavevuz/Games/Some_Game');
  });

  test('without sizes in the catalogue the host reads them from the archive\'s end, and the disks follow', async () => {
    const sizes = pending();
    const disks = [{ disk: 'C:', freeBytes: GiB }, { disk: 'D:', freeBytes: 20 * GiB }];
    const t = await openDialog(someGame(), { bridge: { get_disk_space: disks, get_archive_sizes: sizes } });
    await sizes.until(1);
    assert.deepEqual(t.bridge.invokes('get_archive_sizes'), [{ downloadUrl: 'http://downloads.test/some.zip' }]);
    let got = await room(t);
    assert.deepEqual([got.size, got.disks.map((d) => d.full)], ['💾 Загрузка будет выполнена с сервера', [false, false]]);

    sizes.resolve({ downloadSize: 2 * GiB, installSize: 5 * GiB });
    await t.page.waitForFunction(() => document.getElementById('mi-size').textContent !== '💾 Загрузка будет выполнена с сервера');
    got = await room(t);
    assert.equal(got.size, '💾 Загрузка: 2,0 ГБ · На диске: 5,0 ГБ');
    // The selected disk turned out too small: it stays selected, marked, and refused.
    assert.deepEqual(got.disks.map((d) => [d.selected, d.full, d.reason]), [
      [true, true, 'Недостаточно места на диске: нужно 5,0 ГБ, свободно 1,0 ГБ'],
      [false, false, null],
    ]);
    await t.eval(() => startInstall());
    assert.deepEqual(t.bridge.invokes('install_game'), []);
    assert.deepEqual(await t.toasts(), [['Недостаточно места на диске: нужно 5,0 ГБ, свободно 1,0 ГБ', 'error']]);

    // Known sizes are not asked again; a host that could not tell is asked at the next opening.
    await t.eval(() => closeInstallModal());
    await t.eval(() => _activateGame(0));
    assert.equal((await room(t)).size, '💾 Загрузка: 2,0 ГБ · На диске: 5,0 ГБ');
    assert.equal(t.bridge.invokes('get_archive_sizes').length, 1);
    t.bridge.answer('get_archive_sizes', null);
    const other = 'http://downloads.test/other.zip';
    await resetLibrary(t, someGame({ downloadUrl: other }));
    for (let i = 1; i <= 2; i++) {
      await t.eval(() => _activateGame(0));
      await t.page.waitForFunction((url) => !_askedArchiveSizes.has(url), other);
      assert.equal((await room(t)).size, '💾 Загрузка будет выполнена с сервера');
      await t.eval(() => closeInstallModal());
    }
    assert.deepEqual(t.bridge.invokes('get_archive_sizes').slice(1), [{ downloadUrl: other }, { downloadUrl: other }]);
  });
});

describe('starting a run', () => {
  test('install_game gets the exact arguments, the page listening to the runs\' events once', async () => {
    const cases = [
      [{}, 'http://downloads.test/some.zip'],
      [{ downloadUrl: undefined, zipUrl: 'http://downloads.test/some-zip.zip' }, 'http://downloads.test/some-zip.zip'],
      [{ downloadUrl: 'http://a.test/d.zip', zipUrl: 'http://a.test/z.zip' }, 'http://a.test/d.zip'],
    ];
    let listening;
    const t = await openLibrary(h, {
      games: someGame(),
      bridge: {
        install_game: async () => {
          listening = await listeners(t);
          return null;
        },
      },
    });
    for (const [fields, url] of cases) {
      listening = undefined;
      t.bridge.calls.length = 0;
      await resetLibrary(t, someGame(fields));
      await t.eval(() => _activateGame(0));
      await startRun(t);
      assert.deepEqual(t.bridge.invokes('install_game'), [
        {
          gameId: 3,
          downloadUrl: url,
          installPath: 'C:/VidAdavevuz/Games/Some_Game',
          createShortcut: true,
          gameTitle: 'Some Game',
          // Written by the host on "done", also when it finishes the run after a restart.
          record: {
            installed: true,
            installedVersion: '1.0',
            execPath: 'C:/VidAdavevuz/Games/Some_Game\\Some Game.exe',
            installPath: 'C:/VidAdavevuz/Games/Some_Game',
            title: 'Some Game',
            cover: '',
          },
        },
      ]);
      await until(() => listening, { what: 'the listeners seen by install_game' });
      assert.deepEqual(listening, [1, 1, 1]);
      // Ends the run so that the next case starts clean.
      await failed(t, 3, 'x');
    }
  });

  test('the progress view replaces settings and buttons, with "Отмена" and "✕ Закрыть"; the card shows the overlay at 0 %', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: hang() } });
    await t.eval(() => {
      startInstall();
    });
    const d = await dialogState(t);
    assert.deepEqual([d.open, d.body, d.progress, d.verify, d.uninstall, d.actionShown], [true, false, true, false, false, false]);
    // Of the buttons "✕ Закрыть" alone stays, and no pause before the host tells of the run.
    assert.deepEqual(
      await t.eval(() => Array.from(document.querySelectorAll('#modal-install button')).filter((b) => b.offsetParent !== null).map((b) => [b.textContent, b.disabled])),
      [['Отмена', false], ['✕ Закрыть', false]]
    );
    assert.deepEqual(await progressView(t), { bar: '0%', pct: '0%', stage: 'Подготовка...' });
    const card = await t.eval(() => ({
      fill: document.getElementById('fill-3').style.height,
      pct: document.getElementById('pct-3').textContent,
      badge: document.querySelector('.game-card[data-slot="2"] .game-status-badge').textContent,
    }));
    assert.deepEqual(card, { fill: '0%', pct: '0%', badge: '⬇ Устанавливается...' });
    const g = await entry(t, 3);
    assert.deepEqual([g.installing, g.progress], [true, 0]);
  });

  test('no path or no archive URL: a toast and the dialog stays as it was', async () => {
    const cases = [
      [{ downloadUrl: undefined }, 'C:/x', 'Сервер не предоставил ссылку для скачивания'],
      [{ downloadUrl: '', zipUrl: '' }, 'C:/x', 'Сервер не предоставил ссылку для скачивания'],
      [{}, '   ', 'Укажите папку установки'],
    ];
    const t = await openDialog(someGame());
    for (const [fields, path, message] of cases) {
      await resetLibrary(t, someGame(fields));
      await t.eval(() => _activateGame(0));
      await t.eval((p) => {
        document.getElementById('mi-path').value = p;
        return startInstall();
      }, path);
      assert.deepEqual((await toasts(t)).at(-1), [message, 'error']);
      const d = await dialogState(t);
      assert.deepEqual([d.open, d.body, d.buttons, d.progress], [true, true, true, false]);
      assert.notEqual((await entry(t, 3)).installing, true);
    }
    assert.deepEqual(t.bridge.invokes('install_game'), []);
  });

  test('an empty path field falls back to the recorded install folder', async () => {
    const t = await openDialog(someGame({ ...INSTALLED, version: '2.0' }));
    await t.eval(() => {
      document.getElementById('mi-path').value = '';
    });
    await startRun(t);
    assert.equal(t.bridge.invokes('install_game')[0].installPath, 'D:/VidAdavevuz/Games/Some_Game');
  });

  test('install_game rejected and no run of the game in the host\'s queue: error toast, not installing, dialog closed', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: reject('поток не запущен'), install_queue: [hostRun(4, { state: 'active', stage: 'downloading', position: null })] } });
    await t.eval(() => startInstall());
    await t.page.waitForFunction(() => document.getElementById('modal-install').classList.contains('hidden'));
    assert.deepEqual(await toasts(t), [['Ошибка: поток не запущен', 'error']]);
    assert.equal((await entry(t, 3)).installing, false);
    assert.deepEqual(await runGames(t), [4]);
    assert.equal(await t.eval(() => document.querySelectorAll('.card-overlay').length), 0);
  });
});

describe('progress and outcome', () => {
  test('progress events: other games ignored, stage texts, bar, label and card follow', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    await progress(t, 4, 'downloading', 70);
    assert.deepEqual(await progressView(t), { bar: '0%', pct: '0%', stage: 'Подготовка...' });
    assert.equal((await entry(t, 3)).progress, 0);

    const cases = [
      ['downloading', 37, 'Скачивание...'],
      ['extracting', 99, 'Распаковка...'],
      ['something', 99, 'Готово!'],
      ['downloading', undefined, 'Скачивание...'],
    ];
    for (const [stage, percent, text] of cases) {
      await progress(t, 3, stage, percent);
      const pct = percent ?? 0;
      assert.deepEqual(await progressView(t), { bar: pct + '%', pct: pct + '%', stage: text }, stage);
      assert.deepEqual(
        await t.eval(() => [document.getElementById('fill-3').style.height, document.getElementById('pct-3').textContent]),
        [pct + '%', pct + '%']
      );
      assert.equal((await entry(t, 3)).progress, pct);
    }
  });

  test('"done": the entry takes the record the host wrote (else the one the run was given), the page writes none', async () => {
    const installPath = 'C:/VidAdavevuz/Games/Some_Game';
    const given = (version, execPath) => ({ installed: true, installedVersion: version, execPath, installPath, title: 'Some Game', cover: '' });
    const cases = [
      // catalogue fields, record in "done" (null: none), version, execPath afterwards
      [{ version: '2.1' }, given('2.1', installPath + '\\Some Game.exe'), '2.1', installPath + '\\Some Game.exe'],
      // The host's word wins over what the page would have written.
      [{ version: '2.1' }, given('2.1', installPath + '\\bin\\run.exe'), '2.1', installPath + '\\bin\\run.exe'],
      [{ version: undefined, exe: 'bin/run.sh' }, null, '1.0', installPath + '\\bin/run.sh'],
    ];
    const t = await openLibrary(h, { games: someGame(), bridge: { install_game: null }, clock: true });
    for (const [fields, record, version, execPath] of cases) {
      t.bridge.calls.length = 0;
      await t.forgetToasts();
      await resetLibrary(t, someGame(fields));
      await t.eval(() => _activateGame(0));
      await startRun(t);
      await progress(t, 3, 'downloading', 50);
      await t.bridge.emit('install_progress', { game_id: 3, stage: 'done', percent: 100, ...(record ? { record } : {}) });
      assert.deepEqual(t.bridge.invokes('save_game_data'), []);
      const g = await entry(t, 3);
      assert.deepEqual(
        [g.installed, g.installing, g.installedVersion, g.installPath, g.execPath],
        [true, false, version, installPath, execPath]
      );
      assert.deepEqual(await toasts(t), [['Some Game установлена!', 'success']]);
      assert.equal((await dialogState(t)).open, false);
      assert.deepEqual(await runGames(t), []);
      assert.deepEqual(await listeners(t), [1, 1, 1]);
      assert.equal(await t.eval(() => document.querySelector('.game-card[data-slot="2"] .game-status-badge').textContent), '✓ Игра готова к запуску');
    }
  });

  test('an update goes to the first disk, gives the host the new folder\'s record and says "обновлена до v"', async () => {
    const t = await openDialog(someGame({ ...INSTALLED, version: '2.0' }), {
      bridge: { install_game: null, get_available_disks: ['C:\\', 'D:\\'] },
    });
    await startRun(t);
    assert.equal(t.bridge.invokes('install_game')[0].installPath, 'C:/VidAdavevuz/Games/Some_Game');
    const record = t.bridge.invokes('install_game')[0].record;
    await t.bridge.emit('install_progress', { game_id: 3, stage: 'done', percent: 100, record });
    assert.deepEqual(await toasts(t), [['Some Game обновлена до v2.0!', 'success']]);
    assert.equal((await entry(t, 3)).installPath, 'C:/VidAdavevuz/Games/Some_Game');
    assert.deepEqual(record, {
      installed: true,
      installedVersion: '2.0',
      execPath: 'C:/VidAdavevuz/Games/Some_Game\\Some Game.exe',
      installPath: 'C:/VidAdavevuz/Games/Some_Game',
      title: 'Some Game',
      cover: '',
    });
  });

  test('install_failed of the run\'s game: one toast, install fields unchanged (a failed update keeps the old version)', async () => {
    const t = await openDialog(someGame({ ...INSTALLED, version: '2.0' }), { bridge: { install_game: null } });
    await startRun(t);
    await progress(t, 3, 'downloading', 40);
    // Another game's failure is not this run's.
    await failed(t, 4, 'чужая ошибка');
    await t.bridge.emit('install_error', 'чужая ошибка');
    assert.equal((await dialogState(t)).progress, true);
    await failed(t, 3, 'HTTP 404 Not Found: http://downloads.test/some.zip');
    await failed(t, 3, 'second');
    assert.deepEqual(await toasts(t), [['Ошибка установки: HTTP 404 Not Found: http://downloads.test/some.zip', 'error']]);
    const g = await entry(t, 3);
    assert.deepEqual(
      [g.installing, g.installed, g.installedVersion, g.installPath, g.execPath],
      [false, true, '1.0', INSTALLED.installPath, INSTALLED.execPath]
    );
    assert.equal((await dialogState(t)).open, false);
    assert.deepEqual(t.bridge.invokes('save_game_data'), []);
  });

  test('two runs in a row, the second failing: exactly one error toast', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    await progress(t, 3, 'done', 100);
    await t.eval(() => {
      CONFIG.games[0].version = '3.0';
      return _activateGame(0);
    });
    assert.equal(await t.eval(() => _pendingInstallMode), 'update');
    await startRun(t);
    await failed(t, 3, 'Файл скачался пустым. Проверьте ссылку.');
    const errors = (await toasts(t)).filter(([, type]) => type === 'error');
    assert.deepEqual(errors, [['Ошибка установки: Файл скачался пустым. Проверьте ссылку.', 'error']]);
    assert.deepEqual(await listeners(t), [1, 1, 1]);
  });

  test('a failure is told by its kind: "already_running" ends nothing, every other kind ends the run with the host\'s text', async () => {
    const cases = [
      // kind (undefined: an older host's event without one), run goes on
      ['already_running', true],
      ['no_space', false],
      ['cancelled', false],
      ['network', false],
      ['archive', false],
      ['disk', false],
      ['other', false],
      [undefined, false],
    ];
    const t = await openLibrary(h, { games: someGame(), bridge: { install_game: null } });
    for (const [kind, goesOn] of cases) {
      await t.forgetToasts();
      await resetLibrary(t, someGame());
      await t.eval(() => _activateGame(0));
      if (!(await t.eval(() => installRunOf(3)))) await startRun(t);
      await progress(t, 3, 'downloading', 40);
      const queueAsked = t.bridge.invokes('install_queue').length;
      await t.bridge.emit('install_failed', { game_id: 3, message: 'Текст хоста', ...(kind ? { kind } : {}) });
      const d = await dialogState(t);
      if (goesOn) {
        // The host keeps the game's run going and the page asks for its queue again.
        await until(() => t.bridge.invokes('install_queue').length === queueAsked + 1, { what: 'the queue asked again' });
        assert.deepEqual(await toasts(t), [], String(kind));
        assert.deepEqual([d.open, d.progress, (await entry(t, 3)).installing, await runGames(t)], [true, true, true, [3]], String(kind));
      } else {
        assert.deepEqual(await toasts(t), [['Ошибка установки: Текст хоста', 'error']], String(kind));
        assert.deepEqual([d.open, (await entry(t, 3)).installing, (await entry(t, 3)).installed, await runGames(t)], [false, false, false, []], String(kind));
      }
    }
  });

  test('a run outlives the screen: events update the entry, "done" still records and tells', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    await t.navigate('news');
    await progress(t, 3, 'downloading', 64);
    assert.equal((await entry(t, 3)).progress, 64);
    await progress(t, 3, 'done', 100);
    assert.deepEqual(await toasts(t), [['Some Game установлена!', 'success']]);
    assert.deepEqual(t.pageErrors, []);
    assert.deepEqual(await t.eval(() => [_pendingIdx, CONFIG.games[0].installed]), [null, true]);
  });

  test('a run survives a configuration refresh: the new entry record gets the outcome', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    await t.eval(() => {
      CONFIG = { ...CONFIG, games: CONFIG.games.map((g) => ({ ...g })) };
    });
    await progress(t, 3, 'downloading', 30);
    await progress(t, 3, 'done', 100);
    const g = await entry(t, 3);
    assert.deepEqual([g.installed, g.installing, g.progress], [true, false, 100]);
  });

  test('a short catalogue shows the game on several cards; every one follows the progress', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    await progress(t, 3, 'downloading', 55);
    const labels = await t.eval(() => Array.from(document.querySelectorAll('.card-pct')).map((e) => e.textContent));
    assert.deepEqual(labels, ['55%', '55%', '55%', '55%', '55%']);
  });

  test('a burst of 1000 progress events ends on the last value', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    await t.eval(() => {
      for (let i = 0; i < 1000; i++) window.__orvFakeBridge.emit('install_progress', { game_id: 3, stage: 'downloading', percent: Math.floor((i * 99) / 999) });
    });
    assert.deepEqual(await progressView(t), { bar: '99%', pct: '99%', stage: 'Скачивание...' });
  });

  test('without the host the run is simulated up to an installed game', async () => {
    const t = await openLibrary(h, { games: someGame(), clock: true });
    await t.eval(() => _activateGame(0));
    await t.pauseClock();
    await t.eval(() => startInstall());
    const seen = [];
    for (let i = 0; i < 150 && (await dialogState(t)).open; i++) {
      await t.page.clock.runFor(120);
      seen.push(await t.eval(() => [document.getElementById('mi-pct-label').textContent, document.getElementById('mi-stage-label').textContent, CONFIG.games[0].progress]));
    }
    const percents = seen.map(([p]) => Number(p.replace('%', '')));
    assert.ok(percents.every((p, i) => i === 0 || p >= percents[i - 1]), percents.join(','));
    for (let i = 1; i < seen.length; i++) {
      const step = seen[i][2] - seen[i - 1][2];
      assert.ok((step >= 1 && step < 5) || seen[i][2] === 100, `step ${step}`);
    }
    assert.ok(seen.filter(([, , p]) => p < 80).every(([, s]) => s === 'Скачивание...'));
    assert.ok(seen.filter(([, , p]) => p >= 80 && p < 100).every(([, s]) => s === 'Распаковка...'));
    const g = await entry(t, 3);
    assert.deepEqual([g.installed, g.installing, g.installedVersion, g.installPath, g.execPath], [true, false, undefined, undefined, undefined]);
    assert.deepEqual((await toasts(t)).at(-1), ['Some Game установлена!', 'success']);
  });
});

describe('launch', () => {
  test('launch mode starts the stored executable; a rejection is shown after "Ошибка запуска: "', async () => {
    const cases = [
      [INSTALLED.execPath, undefined, []],
      ['', reject('Путь не указан'), [['Ошибка запуска: Путь не указан', 'error']]],
    ];
    const t = await openLibrary(h, { games: someGame(), bridge: { is_game_installed: true }, clock: true });
    for (const [execPath, answer, shown] of cases) {
      if (answer) t.bridge.answer('launch_game', answer);
      t.bridge.calls.length = 0;
      await resetLibrary(t, someGame({ ...INSTALLED, execPath }));
      await t.eval(() => _activateGame(0));
      assert.equal(await t.eval(() => _pendingInstallMode), 'launch');
      // The main button's promise ends with the launch and its outcome.
      await t.eval(() => startInstall());
      assert.equal((await dialogState(t)).open, false);
      assert.deepEqual(t.bridge.invokes('launch_game'), [{ path: execPath, gameId: 3 }]);
      assert.deepEqual(await toasts(t), shown);
      await t.forgetToasts();
    }
  });

  test('without the host launching only tells', async () => {
    const t = await openLibrary(h, { games: someGame(INSTALLED) });
    await t.eval(() => _activateGame(0));
    await t.eval(() => startInstall());
    assert.deepEqual(await toasts(t), [['Запуск: Some Game', 'info']]);
  });
});

describe('uninstall', () => {
  test('asks first; Cancel keeps the game installed and the dialog open', async () => {
    const t = await openDialog(someGame(INSTALLED), { open: { confirm: false } });
    await t.page.click('#mi-uninstall-btn');
    await until(() => t.bridge.confirms.length === 1, { what: 'the question' });
    // Handled to its end, the same way again: nothing deleted.
    await t.eval(() => uninstallGame());
    assert.deepEqual(t.bridge.confirms, Array(2).fill('Удалить Some Game?\n\nПапка будет удалена: D:/VidAdavevuz/Games/Some_Game'));
    assert.deepEqual(t.bridge.invokes('uninstall_game'), []);
    assert.equal((await dialogState(t)).open, true);
    assert.equal((await entry(t, 3)).installed, true);
  });

  test('outcomes: folder and record removed; a folder the host cannot delete stays installed; a record it cannot delete is told', async () => {
    const NOT_INSTALLED = [false, null, '', ''];
    const STILL_INSTALLED = [true, '1.0', INSTALLED.execPath, INSTALLED.installPath];
    const cases = [
      // host answers, delete_game_data sent, toasts, entry afterwards, badge
      [{}, 1, [['Some Game удалена', 'success']], NOT_INSTALLED, '✕ Игра не установлена'],
      [{ uninstall_game: reject('Read-only file system (os error 30)') }, 0, [['Ошибка удаления: Read-only file system (os error 30)', 'error']], STILL_INSTALLED, '✓ Игра готова к запуску'],
      [{ delete_game_data: reject('Permission denied (os error 13)') }, 1, [['Ошибка удаления: Permission denied (os error 13)', 'error']], NOT_INSTALLED, '✕ Игра не установлена'],
    ];
    const t = await openLibrary(h, { games: someGame(), bridge: { is_game_installed: true }, clock: true });
    for (const [bridge, deletes, shown, after, badge] of cases) {
      t.bridge.answer('uninstall_game', null);
      t.bridge.answer('delete_game_data', null);
      for (const [command, answer] of Object.entries(bridge)) t.bridge.answer(command, answer);
      t.bridge.calls.length = 0;
      await resetLibrary(t, someGame(INSTALLED));
      await t.eval(() => _activateGame(0));
      await t.eval(() => uninstallGame());
      assert.deepEqual(t.bridge.invokes('uninstall_game'), [{ installPath: 'D:/VidAdavevuz/Games/Some_Game' }]);
      assert.deepEqual(t.bridge.invokes('delete_game_data'), Array(deletes).fill({ gameId: 3 }));
      assert.deepEqual(await toasts(t), shown);
      const g = await entry(t, 3);
      assert.deepEqual([g.installed, g.installedVersion, g.execPath, g.installPath], after);
      assert.equal((await dialogState(t)).open, false);
      assert.equal(await t.eval(() => document.querySelector('.game-card[data-slot="2"] .game-status-badge').textContent), badge);
      await t.forgetToasts();
    }
  });

  test('without a recorded folder nothing is asked', async () => {
    const t = await openDialog(someGame({ ...INSTALLED, installPath: '' }));
    await t.eval(() => uninstallGame());
    assert.deepEqual(await toasts(t), [['Путь установки неизвестен', 'error']]);
    assert.deepEqual(t.bridge.confirms, []);
    assert.equal((await dialogState(t)).open, true);
  });
});

describe('cancel', () => {
  test('"Отмена" asks the host to cancel; the run ends with the host\'s "Установка отменена"', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null, cancel_install: true } });
    await startRun(t);
    await progress(t, 3, 'downloading', 30);
    await t.page.click('#mi-cancel-btn');
    await until(() => t.bridge.invokes('cancel_install').length === 1, { what: 'cancel_install' });
    assert.deepEqual(t.bridge.invokes('cancel_install'), [{ gameId: 3 }]);
    await t.page.waitForFunction(() => document.getElementById('mi-cancel-btn').disabled);
    // Until the host's event the run goes on.
    assert.equal((await dialogState(t)).progress, true);
    await failed(t, 3, 'Установка отменена');
    assert.deepEqual(await toasts(t), [['Ошибка установки: Установка отменена', 'error']]);
    const g = await entry(t, 3);
    assert.deepEqual([g.installing, g.installed], [false, false]);
    assert.equal((await dialogState(t)).open, false);
    assert.deepEqual(await runGames(t), []);
  });

  test('a cancel the host refuses, or answers false because the run had committed its files, changes nothing: the success stands', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null, cancel_install: reject('unknown command: cancel_install') } });
    await startRun(t);
    await progress(t, 3, 'extracting', 99);
    await t.eval(() => cancelInstall());
    assert.deepEqual(await toasts(t), [['Ошибка: unknown command: cancel_install', 'error']]);
    assert.equal((await dialogState(t)).progress, true);
    assert.equal(await t.eval(() => document.getElementById('mi-cancel-btn').disabled), false);

    t.bridge.answer('cancel_install', false);
    await t.forgetToasts();
    await t.eval(() => cancelInstall());
    assert.deepEqual(t.bridge.invokes('cancel_install'), [{ gameId: 3 }, { gameId: 3 }]);
    assert.deepEqual(await toasts(t), []);
    assert.deepEqual(await dialogState(t).then((d) => [d.open, d.progress]), [true, true]);
    assert.deepEqual(await progressView(t), { bar: '99%', pct: '99%', stage: 'Распаковка...' });
    assert.equal(await t.eval(() => document.getElementById('mi-cancel-btn').disabled), false);
    assert.equal((await entry(t, 3)).installing, true);

    await progress(t, 3, 'done', 100);
    assert.deepEqual(await toasts(t), [['Some Game установлена!', 'success']]);
    const g = await entry(t, 3);
    assert.deepEqual([g.installed, g.installing], [true, false]);
    assert.equal((await dialogState(t)).open, false);
  });

  test('without the host "Отмена" stops the played run', async () => {
    const t = await openLibrary(h, { games: someGame(), clock: true });
    await t.eval(() => _activateGame(0));
    await t.pauseClock();
    await t.eval(() => startInstall());
    await t.page.clock.runFor(360);
    await t.eval(() => cancelInstall());
    assert.deepEqual(await toasts(t), [['Ошибка установки: Установка отменена', 'error']]);
    await t.page.clock.runFor(5000);
    const g = await entry(t, 3);
    assert.deepEqual([g.installing, g.installed], [false, false]);
  });
});

describe('one run per game', () => {
  test('reopening the dialog during a run shows the running job and starts no other', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    await progress(t, 3, 'downloading', 42);
    // Taken away and back (the start-up screen after a lost link): the dialog is gone.
    await t.navigate('news');
    await t.navigate('main');
    await t.page.waitForFunction(() => document.querySelectorAll('#carousel .game-card').length === 5);
    assert.equal((await dialogState(t)).open, false);
    assert.equal(await t.eval(() => document.getElementById('pct-3').textContent), '42%');
    await t.page.click('.game-card[data-slot="2"]');
    await t.page.waitForFunction(() => !document.getElementById('modal-install').classList.contains('hidden'));
    const d = await dialogState(t);
    assert.deepEqual([d.title, d.body, d.actionShown, d.progress], ['Установка: Some Game', false, false, true]);
    assert.deepEqual(await progressView(t), { bar: '42%', pct: '42%', stage: 'Скачивание...' });
    await t.eval(() => startInstall());
    assert.equal(t.bridge.invokes('install_game').length, 1);
    await progress(t, 3, 'done', 100);
    assert.equal((await entry(t, 3)).installed, true);
    assert.equal((await dialogState(t)).open, false);
  });

  test('a run the start-up screen\'s refresh forgot is still the game\'s: the card keeps its overlay', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    await t.eval(() => {
      CONFIG.games[0].installing = false;
      _buildCarousel();
      closeInstallModal();
      return _activateGame(0);
    });
    assert.equal((await dialogState(t)).progress, true);
    assert.equal((await entry(t, 3)).installing, true);
    assert.equal(await t.eval(() => document.querySelectorAll('#ov-3').length > 0), true);
  });

  test('a run only the host knows of (an earlier launcher\'s): the dialog opens onto it; the run\'s note tells what it was started for', async () => {
    const record = { ...INSTALLED, installedVersion: '2.0', title: 'Some Game', cover: '' };
    const cases = [
      // run note, title of the dialog, toast
      [{ kind: 'update' }, 'Обновление: Some Game', 'Some Game обновлена до v2.0!'],
      [null, 'Установка: Some Game', 'Some Game установлена!'],
    ];
    for (const [note, title, toast] of cases) {
      const run = hostRun(3, { title: 'Some Game', state: 'active', stage: 'downloading', percent: 40, position: null });
      const t = await openLibrary(h, { games: someGame(), bridge: { install_queue: [run] } });
      if (note) await t.eval((n) => sessionStorage.setItem('orv_install_run_3', JSON.stringify(n)), note);
      await until(async () => (await entry(t, 3)).installing === true, { what: 'the run on the entry' });
      await t.eval(() => _activateGame(0));
      assert.deepEqual(await progressView(t), { bar: '40%', pct: '40%', stage: 'Скачивание...' });
      assert.deepEqual(await dialogState(t).then((d) => [d.title, d.progress]), [title, true]);
      await progress(t, 3, 'extracting', 99);
      assert.equal(await t.eval(() => document.getElementById('pct-3').textContent), '99%');
      await t.bridge.emit('download_queue', []);
      await t.bridge.emit('install_progress', { game_id: 3, stage: 'done', percent: 100, record });
      assert.deepEqual(await toasts(t), [[toast, 'success']]);
      assert.deepEqual(t.bridge.invokes('save_game_data'), []);
      assert.deepEqual(t.bridge.invokes('install_game'), []);
      assert.deepEqual([(await entry(t, 3)).installedVersion, (await dialogState(t)).open], ['2.0', false]);
    }
  });

  test('install_game refused while the host runs the game already: the dialog follows that run and tells no error', async () => {
    const running = hostRun(3, { title: 'Some Game', state: 'active', stage: 'extracting', percent: 99, position: null });
    const t = await openDialog(someGame(), { bridge: { install_game: reject('Установка уже идёт'), install_queue: [] } });
    t.bridge.answer('install_queue', [running]);
    await t.eval(() => startInstall());
    await t.page.waitForFunction(() => document.getElementById('mi-pct-label').textContent === '99%');
    assert.deepEqual(await dialogState(t).then((d) => [d.open, d.progress]), [true, true]);
    assert.deepEqual(await toasts(t), []);
    await progress(t, 3, 'done', 100);
    assert.equal((await entry(t, 3)).installed, true);
    assert.deepEqual(await toasts(t), [['Some Game установлена!', 'success']]);
  });

  test('a pending host probe holds back neither an installed game\'s dialog nor a launch', async () => {
    const ping = pending();
    const t = await openLibrary(h, { games: someGame(INSTALLED), bridge: { ping_server: ping, is_game_installed: true } });
    await t.eval(() => {
      checkServer();
    });
    await ping.until(1);
    await t.eval(() => _activateGame(0));
    assert.deepEqual(await dialogState(t).then((d) => [d.open, d.action]), [true, '▶ Запустить']);
    await t.eval(() => startInstall());
    assert.deepEqual(t.bridge.invokes('launch_game'), [{ path: INSTALLED.execPath, gameId: 3 }]);
    ping.resolve(true);
  });
});

describe('check and repair', () => {
  test('the check asks the host with the game\'s folder; sound files are told', async () => {
    const t = await openDialog(someGame(INSTALLED));
    await t.page.click('#mi-verify-btn');
    await until(async () => (await toasts(t)).length > 0, { what: 'a toast' });
    assert.deepEqual(t.bridge.invokes('verify_game'), [{ installPath: INSTALLED.installPath }]);
    assert.deepEqual(await toasts(t), [['Файлы в порядке', 'success']]);
    assert.deepEqual(t.bridge.confirms, []);
    assert.equal((await dialogState(t)).open, true);
  });

  test('"Проверка..." while the host checks; a failed check is told', async () => {
    const check = pending();
    const t = await openDialog(someGame(INSTALLED), { bridge: { verify_game: check } });
    await t.eval(() => {
      window._check = verifyGame();
    });
    await check.until(1);
    assert.deepEqual(await t.eval(() => [document.getElementById('mi-verify-btn').textContent, document.getElementById('mi-verify-btn').disabled]), ['Проверка...', true]);
    check.reject('Манифест не найден');
    await t.eval(() => window._check);
    assert.deepEqual(await toasts(t), [['Ошибка проверки: Манифест не найден', 'error']]);
    assert.deepEqual(await t.eval(() => [document.getElementById('mi-verify-btn').textContent, document.getElementById('mi-verify-btn').disabled]), ['Проверить файлы', false]);
  });

  test('damaged files: the native question counts them; no keeps everything, yes repairs into the same folder', async () => {
    const report = { missing: ['bin/game.exe'], changed: ['data/a.pak', 'data/b.pak'] };
    const t = await openDialog(someGame({ ...INSTALLED, version: '1.0' }), { bridge: { verify_game: report, install_game: null }, open: { confirm: false } });
    await t.eval(() => verifyGame());
    assert.deepEqual(t.bridge.confirms, ['Повреждено файлов: 3. Восстановить?']);
    assert.deepEqual(t.bridge.invokes('install_game'), []);
    assert.deepEqual(await dialogState(t).then((d) => [d.open, d.progress]), [true, false]);

    t.bridge.setConfirm(true);
    await t.eval(() => verifyGame());
    await until(() => t.bridge.invokes('install_game').length === 1, { what: 'install_game' });
    assert.deepEqual(t.bridge.invokes('install_game'), [
      {
        gameId: 3,
        downloadUrl: 'http://downloads.test/some.zip',
        installPath: INSTALLED.installPath,
        createShortcut: true,
        gameTitle: 'Some Game',
        record: { ...INSTALLED, execPath: INSTALLED.installPath + '\\Some Game.exe', title: 'Some Game', cover: '' },
      },
    ]);
    assert.deepEqual(await progressView(t), { bar: '0%', pct: '0%', stage: 'Подготовка...' });
    await progress(t, 3, 'downloading', 50);
    await progress(t, 3, 'done', 100);
    assert.deepEqual((await toasts(t)).at(-1), ['Some Game восстановлена!', 'success']);
    // A "done" without the record: the entry takes the one the run was started with.
    const g = await entry(t, 3);
    assert.deepEqual([g.installed, g.installPath, g.execPath], [true, INSTALLED.installPath, INSTALLED.installPath + '\\Some Game.exe']);
    assert.deepEqual(t.bridge.invokes('save_game_data'), []);
  });
});

describe('a run in the dialog', () => {
  // The run of game 3 in each state, as the host lists it.
  const STATES = [
    ['queued', hostRun(3, { title: 'Some Game', position: 2 }), 'В очереди: 2-я', 'В очереди'],
    ['paused', hostRun(3, { title: 'Some Game', state: 'paused', stage: 'downloading', percent: 35, position: 1 }), 'Пауза', 'Пауза'],
    ['running', hostRun(3, { title: 'Some Game', state: 'active', stage: 'downloading', percent: 60, position: null }), 'Скачивание...', 'Скачивание...'],
  ];
  const WAYS = [
    ['Escape', (t) => t.page.keyboard.press('Escape')],
    ['"✕ Закрыть"', (t) => t.page.locator('#modal-install').getByRole('button', { name: 'Закрыть', exact: true }).click()],
  ];
  // A page whose game 3 has a run: started from its dialog, or found in the host's
  // queue at the start (a run an earlier launcher left).
  const ORIGINS = [
    ['started here', async () => {
      const t = await openDialog(someGame(), { bridge: { install_game: null } });
      await startRun(t);
      await t.eval(() => closeInstallModal());
      return t;
    }],
    ['restored after a restart', async () => {
      const t = await openLibrary(h, { games: someGame(), bridge: { install_queue: [STATES[2][1]] } });
      await until(async () => (await entry(t, 3)).installing === true, { what: 'the restored run on the entry' });
      return t;
    }],
  ];
  const card = (t) =>
    t.eval(() => {
      const c = _centredCard();
      return { focused: document.activeElement === c, label: c.getAttribute('aria-label'), pct: c.querySelector('.card-pct')?.textContent ?? null };
    });
  const panelRow = async (t) => {
    await t.eval(() => openDownloadsPanel());
    const row = await t.eval(() => {
      const li = document.querySelector('#dl-list .dl-run[data-game-id="3"]');
      return li && [li.querySelector('.dl-state').textContent, li.querySelector('.dl-track').getAttribute('aria-valuenow')];
    });
    await t.eval(() => closeDownloadsPanel());
    return row;
  };

  test('Escape and "✕ Закрыть" close the dialog of a queued, paused or running run; the run goes on, on its card and in the panel', async () => {
    for (const [origin, openPage] of ORIGINS) {
      const t = await openPage();
      for (const [state, run, stage, panelState] of STATES) {
        for (const [way, close] of WAYS) {
          const what = `${origin}, ${state}, ${way}`;
          t.bridge.answer('install_queue', [run]);
          await t.bridge.emit('download_queue', [run]);
          await t.eval(() => _centredCard().focus());
          await t.page.keyboard.press('Enter');
          await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'mi-cancel-btn');
          assert.equal((await progressView(t)).stage, stage, what);
          await close(t);
          assert.equal((await dialogState(t)).open, false, what);
          assert.deepEqual(await card(t), { focused: true, label: `Some Game, Устанавливается... ${run.percent}%`, pct: `${run.percent}%` }, what);
          assert.deepEqual(await panelRow(t), [panelState, String(run.percent)], what);
          assert.deepEqual(await runGames(t), [3], what);
        }
      }
      // The run goes on after all: its next step reaches the card.
      await progress(t, 3, 'downloading', 70);
      assert.equal((await card(t)).pct, '70%', origin);
      assert.deepEqual(t.bridge.invokes('cancel_install'), [], origin);
      assert.deepEqual(await toasts(t), [], origin);
    }
  });

  test('the progress view tells a waiting run\'s place in the queue, a paused run, and its stage once it runs', async () => {
    const cases = [
      [hostRun(3, { position: 1 }), 'В очереди: 1-я'],
      [hostRun(3, { position: 2 }), 'В очереди: 2-я'],
      [hostRun(3, { position: 10 }), 'В очереди: 10-я'],
      [hostRun(3, { position: null }), 'В очереди...'],
      [hostRun(3, { state: 'paused', stage: 'downloading', percent: 35, position: 1 }), 'Пауза'],
      [hostRun(3, { state: 'active', stage: 'downloading', percent: 35, position: null }), 'Скачивание...'],
    ];
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    for (const [run, stage] of cases) {
      await t.bridge.emit('download_queue', [hostRun(7, { state: 'active', stage: 'downloading', position: null }), run]);
      assert.equal((await progressView(t)).stage, stage, JSON.stringify(run));
    }
    // The host's step of a run put back in the queue carries its place too.
    await t.bridge.emit('install_progress', { ...hostRun(3, { position: 3 }), stage: 'queued', percent: 0 });
    assert.equal((await progressView(t)).stage, 'В очереди: 3-я');
  });

  test('"Пауза" and "Продолжить" in the progress view where they apply; the host\'s queue tells the new state', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null, pause_install: true, resume_install: true } });
    await startRun(t);
    const pauseButton = () =>
      t.eval(() => {
        const b = document.getElementById('mi-pause-btn');
        return b.offsetParent === null ? null : b.textContent;
      });
    assert.equal(await pauseButton(), null, 'none before the host tells of the run');
    const queued = hostRun(3, { position: 1 });
    const running = hostRun(3, { state: 'active', stage: 'downloading', percent: 20, position: null });
    const paused = hostRun(3, { state: 'paused', stage: 'downloading', percent: 20, position: 1 });
    const unpacking = hostRun(3, { state: 'active', stage: 'extracting', percent: 99, position: null });
    for (const [run, button] of [[queued, 'Пауза'], [running, 'Пауза'], [paused, 'Продолжить'], [unpacking, null]]) {
      await t.bridge.emit('download_queue', [run]);
      assert.equal(await pauseButton(), button, JSON.stringify(run));
    }

    await t.bridge.emit('download_queue', [running]);
    await t.page.click('#mi-pause-btn');
    await until(() => t.bridge.invokes('pause_install').length === 1, { what: 'pause_install' });
    assert.deepEqual(t.bridge.invokes('pause_install'), [{ gameId: 3 }]);
    // Nothing changes until the host's queue says so; then the focus stays on the button.
    assert.equal(await pauseButton(), 'Пауза');
    await t.bridge.emit('download_queue', [paused]);
    assert.deepEqual([(await progressView(t)).stage, await pauseButton()], ['Пауза', 'Продолжить']);
    assert.equal(await t.eval(() => document.activeElement.id), 'mi-pause-btn');
    await t.page.keyboard.press('Enter');
    await until(() => t.bridge.invokes('resume_install').length === 1, { what: 'resume_install' });
    assert.deepEqual(t.bridge.invokes('resume_install'), [{ gameId: 3 }]);

    t.bridge.answer('resume_install', reject('Загрузка не найдена'));
    await t.eval(() => pauseOrResumeInstall());
    assert.deepEqual(await toasts(t), [['Ошибка: Загрузка не найдена', 'error']]);
    // The run unpacks: the button goes and the keyboard moves to "Отмена".
    await t.bridge.emit('download_queue', [unpacking]);
    assert.equal(await t.eval(() => document.activeElement.id), 'mi-cancel-btn');
  });
});

describe('speed and time left', () => {
  test('the progress view shows the download\'s speed and time left, and nothing once it unpacks', async () => {
    const t = await openDialog(someGame(), { bridge: { install_game: null } });
    await startRun(t);
    const speed = () => t.eval(() => document.getElementById('mi-speed-label').textContent);
    assert.equal(await speed(), '');
    await t.bridge.emit('install_progress', { game_id: 3, stage: 'queued', percent: 0 });
    assert.equal((await progressView(t)).stage, 'В очереди...');
    await t.bridge.emit('install_progress', { game_id: 3, stage: 'downloading', percent: 10, bytes_done: 1, bytes_total: 10, bytes_per_second: null, seconds_left: null });
    assert.equal(await speed(), '');
    await t.bridge.emit('install_progress', { game_id: 3, stage: 'downloading', percent: 40, bytes_done: 4, bytes_total: 10, bytes_per_second: 12.3 * 1024 * 1024, seconds_left: 90 });
    assert.equal(await speed(), '12,3 МБ/с · осталось ≈ 2 мин');
    await progress(t, 3, 'extracting', 99);
    assert.equal(await speed(), '');
  });
});
