// Library screen: carousel slots and slides, input, badges, card faces, activation.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, reject, findBackendBase, pending, until } from './lib/harness.mjs';
import { catalogue, openLibrary, resetLibrary, waitForCarousel, slotIds, caption, finishSlide, dialogState, entry } from './lib/library_fixture.mjs';

const h = usePageHarness();

// A tiny valid PNG for covers that load.
const PNG_1PX = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64'
);

describe('carousel', () => {
  test('slot contents for one, two and five games, and after slides both ways (wrap-around)', async () => {
    const cases = [
      // games, slides, expected ids in slots 0..4, caption
      [1, [], [1, 1, 1, 1, 1], 'Game 1'],
      [1, [1], [1, 1, 1, 1, 1], 'Game 1'],
      [2, [], [1, 2, 1, 2, 1], 'Game 1'],
      [2, [1], [2, 1, 2, 1, 2], 'Game 2'],
      [5, [], [4, 5, 1, 2, 3], 'Game 1'],
      [5, [1], [5, 1, 2, 3, 4], 'Game 2'],
      [5, [-1], [3, 4, 5, 1, 2], 'Game 5'],
      [5, [-1, -1, -1, -1, -1], [4, 5, 1, 2, 3], 'Game 1'],
      [5, [1, 1, 1, 1, 1, 1], [5, 1, 2, 3, 4], 'Game 2'],
    ];
    const t = await openLibrary(h, { games: catalogue(1), clock: true });
    await t.pauseClock();
    for (const [n, slides, ids, title] of cases) {
      await resetLibrary(t, catalogue(n));
      for (const dir of slides) {
        await t.eval((d) => carouselSlide(d), dir);
        await finishSlide(t);
      }
      const label = `${n} games, slides ${slides.join(',')}`;
      assert.deepEqual(await slotIds(t), ids, label);
      assert.equal(await caption(t), title, label);
      assert.deepEqual(
        await t.eval(() => ({ sliding: _sliding, cards: document.querySelectorAll('.game-card').length })),
        { sliding: false, cards: 5 },
        label
      );
    }
  });

  test('cards sit in their slots: offset, scale, brightness, opacity, size, stacking, shadow', async () => {
    const t = await openLibrary(h, { games: catalogue(5) });
    // The screen's own fade-in scales it for a moment.
    await t.eval(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    const got = await t.eval(() =>
      Array.from(document.querySelectorAll('#carousel .game-card'))
        .sort((a, b) => a.dataset.slot - b.dataset.slot)
        .map((c) => {
          const r = c.getBoundingClientRect();
          const box = document.getElementById('carousel').getBoundingClientRect();
          return {
            transform: c.style.transform,
            filter: c.style.filter,
            opacity: c.style.opacity,
            size: [c.offsetWidth, c.offsetHeight],
            z: c.style.zIndex,
            centre: Math.round(r.x + r.width / 2 - (box.x + box.width / 2)),
            ring: c.style.boxShadow.includes('3px'),
          };
        })
    );
    assert.deepEqual(got, [
      { transform: 'translateX(-460px) scale(0.55)', filter: 'brightness(0)', opacity: '0', size: [220, 300], z: '1', centre: -460, ring: false },
      { transform: 'translateX(-275px) scale(0.78)', filter: 'brightness(0.6)', opacity: '1', size: [220, 300], z: '2', centre: -275, ring: false },
      { transform: 'translateX(0px) scale(1)', filter: 'brightness(1)', opacity: '1', size: [250, 340], z: '4', centre: 0, ring: true },
      { transform: 'translateX(275px) scale(0.78)', filter: 'brightness(0.6)', opacity: '1', size: [220, 300], z: '2', centre: 275, ring: false },
      { transform: 'translateX(460px) scale(0.55)', filter: 'brightness(0)', opacity: '0', size: [220, 300], z: '1', centre: 460, ring: false },
    ]);
    assert.equal(await t.eval(() => document.getElementById('carousel').offsetHeight), 360);
  });

  test('a slide: cards move on, one leaves, one enters, caption swaps at 150 ms, rebuild at 560 ms', async () => {
    const t = await openLibrary(h, { games: catalogue(6), clock: true });
    await t.pauseClock();
    await t.eval(() => {
      window._leaving = document.querySelector('.game-card[data-slot="0"]');
      carouselSlide(1);
    });
    const moving = await t.eval(() => ({
      ci: _ci,
      sliding: _sliding,
      captionOpacity: document.getElementById('game-title').style.opacity,
      leaving: [_leaving.style.transform, _leaving.style.opacity, _leaving.style.transition],
      cards: Array.from(document.querySelectorAll('.game-card')).map((c) => [c.dataset.gameId, c.dataset.slot, c.style.transform]),
    }));
    assert.equal(moving.ci, 1);
    assert.equal(moving.sliding, true);
    assert.equal(moving.captionOpacity, '0');
    assert.deepEqual(moving.leaving, [
      'translateX(-650px) scale(0.3)',
      '0',
      'transform 500ms cubic-bezier(0.25, 0.46, 0.45, 0.94), opacity 250ms ease-out',
    ]);
    // Five old cards (one leaving) and the entering one, built for slot 4 off to the right.
    assert.deepEqual(moving.cards, [
      ['5', '0', 'translateX(-650px) scale(0.3)'],
      ['6', '0', 'translateX(-460px) scale(0.55)'],
      ['1', '1', 'translateX(-275px) scale(0.78)'],
      ['2', '2', 'translateX(0px) scale(1)'],
      ['3', '3', 'translateX(275px) scale(0.78)'],
      ['4', '4', 'translateX(650px) scale(0.3)'],
    ]);

    // A second request while sliding is dropped, not queued.
    await t.eval(() => carouselSlide(1));
    assert.equal(await t.eval(() => _ci), 1);

    await t.page.clock.runFor(149);
    assert.equal(await caption(t), 'Game 1');
    await t.page.clock.runFor(1);
    assert.deepEqual(await t.eval(() => [document.getElementById('game-title').textContent, document.getElementById('game-title').style.opacity]), ['Game 2', '1']);

    // Two frames later the entering card heads for its slot.
    await t.page.clock.runFor(100);
    assert.equal(await t.eval(() => document.querySelector('.game-card[data-game-id="4"]').style.transform), 'translateX(460px) scale(0.55)');

    await t.page.clock.runFor(309);
    assert.equal(await t.eval(() => _sliding), true);
    await t.page.clock.runFor(1);
    assert.deepEqual(await t.eval(() => [_sliding, document.querySelectorAll('.game-card').length]), [false, 5]);
    assert.deepEqual(await slotIds(t), [6, 1, 2, 3, 4]);
    assert.deepEqual(t.pageErrors, []);
  });

  test('a card that grows into the centre keeps its look at the start and ends at the slot size', async () => {
    const t = await openLibrary(h, { games: catalogue(5), clock: true });
    await t.pauseClock();
    const got = await t.eval(() => {
      const card = document.querySelector('.game-card[data-slot="3"]');
      carouselSlide(1);
      return {
        size: [card.style.width, card.style.height],
        transform: card.style.transform,
        transition: card.style.transition,
      };
    });
    assert.deepEqual(got, {
      size: ['250px', '340px'],
      transform: 'translateX(0px) scale(1)',
      transition:
        'transform 500ms cubic-bezier(0.25, 0.46, 0.45, 0.94), box-shadow 500ms cubic-bezier(0.25, 0.46, 0.45, 0.94), opacity 300ms ease-out, filter 300ms ease-out',
    });
  });

  test('wheel: positive delta goes to the next game, zero or negative to the previous; page never scrolls', async () => {
    const cases = [
      [120, 2],
      [1, 2],
      [0, 5],
      [-3, 5],
    ];
    const t = await openLibrary(h, { games: catalogue(5), clock: true });
    await t.pauseClock();
    for (const [deltaY, centred] of cases) {
      await resetLibrary(t, catalogue(5));
      const prevented = await t.eval(
        (d) => !document.getElementById('carousel').dispatchEvent(new WheelEvent('wheel', { deltaY: d, cancelable: true, bubbles: true })),
        deltaY
      );
      await finishSlide(t);
      assert.equal(prevented, true, `deltaY ${deltaY}`);
      assert.equal((await slotIds(t))[2], centred, `deltaY ${deltaY}`);
    }
  });

  test('a fast wheel spin moves one game per slide; extra events are lost', async () => {
    const t = await openLibrary(h, { games: catalogue(5), clock: true });
    await t.pauseClock();
    await t.eval(() => {
      const c = document.getElementById('carousel');
      for (let i = 0; i < 10; i++) c.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, cancelable: true }));
    });
    await finishSlide(t);
    assert.equal((await slotIds(t))[2], 2);
  });
});

describe('keys', () => {
  test('A, D and the arrows turn the carousel; other keys do nothing', async () => {
    const cases = [
      ['a', 5],
      ['A', 5],
      ['ArrowLeft', 5],
      ['d', 2],
      ['D', 2],
      ['ArrowRight', 2],
      ['w', 1],
      ['Enter', 1],
    ];
    const t = await openLibrary(h, { games: catalogue(5), clock: true });
    await t.pauseClock();
    for (const [key, centred] of cases) {
      await resetLibrary(t, catalogue(5));
      await t.page.keyboard.press(key);
      await finishSlide(t);
      assert.equal((await slotIds(t))[2], centred, key);
    }
  });

  test('one key handler however often the library is visited; keys act only while it is shown', async () => {
    const t = await openLibrary(h, { games: catalogue(5) });
    await t.navigate('main');
    await t.navigate('main');
    await waitForCarousel(t);
    await t.eval(() => {
      window._slides = [];
      carouselSlide = (d) => window._slides.push(d);
    });
    await t.page.keyboard.press('d');
    assert.deepEqual(await t.eval(() => window._slides), [1]);

    // Typing into a field of another screen moves nothing.
    await t.navigate('auth');
    await t.page.click('#a-login');
    await t.page.keyboard.type('dada');
    assert.equal(await t.eval(() => document.getElementById('a-login').value), 'dada');
    assert.deepEqual(await t.eval(() => window._slides), [1]);

    // Back on the library the keys work again.
    await t.navigate('main');
    await waitForCarousel(t);
    await t.page.keyboard.press('ArrowLeft');
    assert.deepEqual(await t.eval(() => window._slides), [1, -1]);
  });

  test('letters typed into a text field over the library are text, not carousel turns', async () => {
    const t = await openLibrary(h, { games: catalogue(5) });
    await t.eval(() => {
      window._slides = [];
      carouselSlide = (d) => window._slides.push(d);
      document.getElementById('kz-panel').classList.remove('hidden');
    });
    await t.page.click('#kz-config-editor');
    await t.page.keyboard.type('ad');
    assert.deepEqual(await t.eval(() => window._slides), []);
  });

  test('keys move the carousel behind the open dialog, which keeps its game', async () => {
    const t = await openLibrary(h, { games: catalogue(5), bridge: {}, clock: true });
    await t.eval(() => _activateGame(0));
    await t.pauseClock();
    await t.page.keyboard.press('d');
    await finishSlide(t);
    assert.equal((await slotIds(t))[2], 2);
    assert.equal((await dialogState(t)).title, 'Установка: Game 1');
    assert.equal(await t.eval(() => _pendingIdx), 0);
  });
});

describe('clicks', () => {
  test('side cards slide by one, the centre card opens the dialog, staging cards do nothing', async () => {
    const cases = [
      // slot clicked, centred game afterwards, dialog open
      [1, 5, false],
      [3, 2, false],
      [2, 1, true],
      [0, 1, false],
      [4, 1, false],
    ];
    const t = await openLibrary(h, { games: catalogue(5), bridge: {}, clock: true });
    await t.pauseClock();
    for (const [slot, centred, open] of cases) {
      await resetLibrary(t, catalogue(5));
      const box = await t.page.locator(`.game-card[data-slot="${slot}"]`).boundingBox();
      await t.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await finishSlide(t);
      assert.equal((await slotIds(t))[2], centred, `slot ${slot}`);
      assert.equal((await dialogState(t)).open, open, `slot ${slot}`);
    }
  });

  test('the centre card of a game being installed opens onto the run; a stale installing flag is cleared', async () => {
    const games = catalogue(3);
    games[0].installing = true;
    const t = await openLibrary(h, { games, bridge: { install_queue: [] } });
    // Nobody runs an install of game 1: the host's queue, asked again, has no run of
    // it; the flag is stale and the game opens for install.
    await until(() => t.bridge.invokes('install_queue').length === 1, { what: 'the queue at the start' });
    await t.page.click('.game-card[data-slot="2"]');
    await t.page.waitForFunction(() => !document.getElementById('modal-install').classList.contains('hidden'));
    assert.equal(t.bridge.invokes('install_queue').length, 2);
    assert.equal((await entry(t, 1)).installing, false);
    const d = await dialogState(t);
    assert.deepEqual([d.title, d.buttons, d.progress], ['Установка: Game 1', true, false]);
  });
});

describe('card faces and badges', () => {
  test('badge per state', async () => {
    const cases = [
      [{ installing: true, installed: true }, '⬇ Устанавливается...', '#fff', 'rgba(99,102,241,.75)', 'rgba(99,102,241,.5)'],
      [{ installed: false }, '✕ Игра не установлена', '#fca5a5', 'rgba(239,68,68,.2)', 'rgba(239,68,68,.35)'],
      [{ installed: 'yes' }, '✕ Игра не установлена', '#fca5a5', 'rgba(239,68,68,.2)', 'rgba(239,68,68,.35)'],
      [{ installed: true, version: '2.0', installedVersion: '1.9' }, '⬆ Обновление ждёт', '#fde68a', 'rgba(234,179,8,.2)', 'rgba(234,179,8,.35)'],
      [{ installed: true, version: '1.1' }, '⬆ Обновление ждёт', '#fde68a', 'rgba(234,179,8,.2)', 'rgba(234,179,8,.35)'],
      [{ installed: true, version: '1.9', installedVersion: '1.10' }, '✓ Игра готова к запуску', '#86efac', 'rgba(34,197,94,.15)', 'rgba(34,197,94,.3)'],
      [{ installed: true, version: undefined }, '✓ Игра готова к запуску', '#86efac', 'rgba(34,197,94,.15)', 'rgba(34,197,94,.3)'],
    ];
    const games = cases.map(([fields], i) => ({ id: i + 1, title: `G${i + 1}`, ...fields }));
    const t = await openLibrary(h, { games });
    const got = await t.eval(
      (list) =>
        list.map((g) => {
          const b = _buildBadge(g);
          return [b.textContent, b.style.color, b.style.background, b.style.borderColor];
        }),
      games
    );
    const expected = await t.eval(
      (rows) =>
        rows.map(([, label, color, bg, border]) => {
          const d = document.createElement('div');
          d.style.color = color;
          d.style.background = bg;
          d.style.borderColor = border;
          return [label, d.style.color, d.style.background, d.style.borderColor];
        }),
      cases
    );
    assert.deepEqual(got, expected);
    // On the page: the centred card's badge.
    assert.equal(await t.eval(() => document.querySelector('.game-card[data-slot="2"] .game-status-badge').textContent), '⬇ Устанавливается...');
  });

  test('fallback faces: palette colour by (id - 1) mod 7, none for a negative or odd id; title as text', async () => {
    const title = '<img src=x onerror="window._pwned=1">Игра';
    const cases = [
      [1, 'rgb(76, 29, 149)'],
      [7, 'rgb(19, 78, 74)'],
      [9, 'rgb(30, 58, 95)'],
      [0, ''],
      [-3, ''],
      ['x', ''],
    ];
    const t = await openLibrary(h, { games: catalogue(1) });
    const got = await t.eval(
      ([ids, text]) =>
        ids.map((id) => {
          const card = _buildCard({ id, title: text, cover: '' }, 0, 2);
          const face = card.querySelector('.card-bg');
          return [card.style.backgroundColor, face.textContent, face.children.length];
        }),
      [cases.map((c) => c[0]), title]
    );
    assert.deepEqual(got, cases.map(([, colour]) => [colour, title, 0]));
    assert.equal(await t.eval(() => window._pwned), undefined);
  });

  test('a cover that loads fills the card; one that fails gives way to the fallback face', async () => {
    const games = catalogue(2);
    const base = findBackendBase(h.pageDir);
    games[0].cover = base + '/covers/ok.png';
    games[1].cover = base + '/covers/missing.png';
    const t = await openLibrary(h, {
      games,
      backend: { '/covers/ok.png': { body: PNG_1PX, contentType: 'image/png' } },
    });
    await t.page.waitForFunction(() => document.querySelectorAll('.game-card[data-game-id="2"] .card-bg').length === 2);
    const faces = await t.eval(() =>
      Array.from(document.querySelectorAll('.game-card')).map((c) => [
        c.dataset.gameId,
        c.querySelectorAll('.card-cover').length,
        c.querySelectorAll('.card-bg').length,
        c.style.backgroundColor,
      ])
    );
    assert.deepEqual(faces, [
      ['1', 1, 0, ''],
      ['2', 0, 1, 'rgb(30, 58, 95)'],
      ['1', 1, 0, ''],
      ['2', 0, 1, 'rgb(30, 58, 95)'],
      ['1', 1, 0, ''],
    ]);
  });

  test('an installing game carries the overlay with its progress', async () => {
    const games = catalogue(5);
    games[0].installing = true;
    games[0].progress = 42.4;
    games[1].installing = true;
    const t = await openLibrary(h, { games });
    const got = await t.eval(() =>
      ['1', '2'].map((id) => {
        const ov = document.getElementById('ov-' + id);
        return {
          parent: ov.parentElement.dataset.gameId,
          pointer: getComputedStyle(ov).pointerEvents,
          fill: document.getElementById('fill-' + id).style.height,
          pct: document.getElementById('pct-' + id).textContent,
        };
      })
    );
    assert.deepEqual(got, [
      { parent: '1', pointer: 'none', fill: '42.4%', pct: '42%' },
      { parent: '2', pointer: 'none', fill: '0%', pct: '0%' },
    ]);
    assert.equal(await t.eval(() => document.querySelectorAll('.card-overlay').length), 2);
  });
});

test('_versionNewer', async () => {
  const t = await openLibrary(h, { games: catalogue(1) });
  const cases = [
    ['1.10', '1.9', true],
    ['1.9', '1.10', false],
    ['1.0', '1', false],
    ['1', '1.0', false],
    ['2', '1.9.9', true],
    ['1.9.9', '2', false],
    ['1.2-beta', '1.0', false],
    ['1.0', '1.2-beta', false],
    ['1.0.1', '1.0', true],
    ['1.0', '1.0', false],
    [2, '1.5', true],
  ];
  const got = await t.eval((list) => list.map(([a, b]) => _versionNewer(a, b)), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
});

describe('activation', () => {
  const installed = (fields = {}) => {
    const games = catalogue(3);
    Object.assign(games[0], {
      installed: true,
      installedVersion: '1.0',
      installPath: 'C:/VidAdavevuz/Games/Game_1',
      execPath: 'C:/VidAdavevuz/Games/Game_1\\Game 1.exe',
      ...fields,
    });
    return games;
  };

  test('mode follows the entry: install, update, launch (missing versions count as 1.0)', async () => {
    const cases = [
      [{ installed: false }, 'install'],
      [{ version: '1.1' }, 'update'],
      [{ version: '1.0' }, 'launch'],
      [{ version: undefined, installedVersion: undefined }, 'launch'],
      [{ version: '0.9' }, 'launch'],
    ];
    const t = await openLibrary(h, { games: catalogue(1), bridge: { is_game_installed: true } });
    for (const [fields, mode] of cases) {
      await resetLibrary(t, installed(fields));
      await t.eval(() => _activateGame(0));
      assert.deepEqual(await t.eval(() => [_pendingIdx, _pendingInstallMode]), [0, mode], JSON.stringify(fields));
      assert.equal((await dialogState(t)).open, true);
    }
  });

  test('the file check asks for the executable path; a present file keeps the record', async () => {
    const t = await openLibrary(h, { games: installed(), bridge: { is_game_installed: true } });
    await t.page.click('.game-card[data-slot="2"]');
    await t.page.waitForFunction(() => !document.getElementById('modal-install').classList.contains('hidden'));
    assert.deepEqual(t.bridge.invokes('is_game_installed'), [{ path: 'C:/VidAdavevuz/Games/Game_1\\Game 1.exe' }]);
    assert.deepEqual(t.bridge.invokes('delete_game_data'), []);
    assert.equal(await t.eval(() => _pendingInstallMode), 'launch');
  });

  test('a vanished executable: record deleted, entry forgotten, dialog in install mode', async () => {
    const t = await openLibrary(h, { games: installed({ version: '2.0' }), bridge: { is_game_installed: false } });
    await t.eval(() => _activateGame(0));
    assert.deepEqual(t.bridge.invokes('delete_game_data'), [{ gameId: 1 }]);
    const g = await entry(t, 1);
    assert.deepEqual([g.installed, g.installedVersion, g.installPath, g.execPath], [
      false,
      null,
      'C:/VidAdavevuz/Games/Game_1',
      'C:/VidAdavevuz/Games/Game_1\\Game 1.exe',
    ]);
    assert.equal(await t.eval(() => document.querySelector('.game-card[data-slot="2"] .game-status-badge').textContent), '✕ Игра не установлена');
    const d = await dialogState(t);
    assert.deepEqual([d.open, d.title, d.action], [true, 'Установка: Game 1', '▶ Установить']);
  });

  test('a failing file check opens no dialog; a failing record deletion is ignored', async () => {
    const t = await openLibrary(h, { games: installed(), bridge: { is_game_installed: reject('denied') } });
    await t.eval(() => _activateGame(0));
    assert.equal((await dialogState(t)).open, false);
    assert.equal((await entry(t, 1)).installed, true);

    const t2 = await openLibrary(h, { games: installed(), bridge: { is_game_installed: false, delete_game_data: reject('disk full') } });
    await t2.eval(() => _activateGame(0));
    assert.equal((await dialogState(t2)).open, true);
    assert.deepEqual(t2.pageErrors, []);
  });

  test('without the bridge no file check is made', async () => {
    const t = await openLibrary(h, { games: installed() });
    await t.eval(() => _activateGame(0));
    assert.equal(await t.eval(() => _pendingInstallMode), 'launch');
  });
});

describe('visits', () => {
  test('returning to the library shows the game that was centred', async () => {
    const t = await openLibrary(h, { games: catalogue(5), clock: true });
    await t.pauseClock();
    await t.eval(() => carouselSlide(1));
    await finishSlide(t);
    await t.eval(() => carouselSlide(1));
    await finishSlide(t);
    await t.eval(() => {
      window._nav = navigate('news');
    });
    await t.page.clock.runFor(300);
    await t.eval(() => window._nav);
    await t.eval(() => {
      window._nav = navigate('main');
    });
    await t.page.clock.runFor(300);
    await t.eval(() => window._nav);
    await waitForCarousel(t, { clock: true });
    assert.deepEqual(await slotIds(t), [1, 2, 3, 4, 5]);
    assert.equal(await caption(t), 'Game 3');
  });

  test('leaving during a slide leaves no stuck state', async () => {
    const t = await openLibrary(h, { games: catalogue(5), clock: true });
    await t.pauseClock();
    await t.eval(() => {
      carouselSlide(1);
      window._nav = navigate('news');
    });
    await t.page.clock.runFor(600);
    await t.eval(() => window._nav);
    assert.deepEqual(await t.eval(() => [_sliding, _ci, currentScreen]), [false, 1, 'news']);
    assert.deepEqual(t.pageErrors, []);
  });

  test('an index left beyond a shortened catalogue wraps into it', async () => {
    const t = await openLibrary(h, { games: catalogue(5), clock: true });
    await t.eval(() => {
      _ci = 4;
      CONFIG.games = CONFIG.games.slice(0, 3);
      _buildCarousel();
    });
    assert.deepEqual(await slotIds(t), [3, 1, 2, 3, 1]);
  });

  test('an empty catalogue shows a calm empty state; slides, keys and activation do nothing', async () => {
    const t = await openLibrary(h, { games: [], bridge: {} });
    await t.eval(() => {
      carouselSlide(1);
      return _activateGame(0);
    });
    await t.page.keyboard.press('d');
    const got = await t.eval(() => ({
      empty: document.querySelector('.carousel-empty').textContent.length > 0,
      cards: document.querySelectorAll('.game-card').length,
      sliding: _sliding,
      caption: document.getElementById('game-title').textContent,
      dialog: !document.getElementById('modal-install').classList.contains('hidden'),
    }));
    assert.deepEqual(got, { empty: true, cards: 0, sliding: false, caption: '', dialog: false });
    assert.deepEqual(t.pageErrors, []);
  });
});

describe('opening', () => {
  const READY = {
    installed: true,
    installedVersion: '1.0',
    execPath: 'C:/VidAdavevuz/Games/Game_2\\Game 2.exe',
    installPath: 'C:/VidAdavevuz/Games/Game_2',
    title: 'Game 2',
    cover: '',
  };
  const keptStorage = (base, games) => ({ ['orv_catalogue_' + base]: JSON.stringify({ savedAt: 1, reply: { games } }) });

  // The page holds the kept catalogue merged with the records (as the start-up screen
  // leaves it), centred on `centre` (a first visit, answered with the kept catalogue,
  // has loaded the library's scripts); the library is then shown again from the news
  // screen with its configuration request held. Resolves once navigate() has
  // returned, with the gate of /config.
  async function openHeld({ kept, centre, offline = false }) {
    const config = pending();
    const base = findBackendBase(h.pageDir);
    let requests = 0;
    const t = await h.open({
      boot: false,
      bridge: { load_games_data: JSON.stringify({ 2: READY }) },
      storage: keptStorage(base, kept),
      backend: { 'GET /config': () => (++requests === 1 ? { json: { games: kept } } : config()) },
    });
    await t.navigate('main');
    await until(() => requests === 1, { what: 'the first visit\'s configuration request' });
    await t.navigate('news');
    await t.eval(
      async ([c, off]) => {
        await _loadLocalCatalogue();
        _setWorkingOffline(off);
        _ci = c;
      },
      [centre, offline]
    );
    await t.navigate('main');
    return { t, config };
  }

  // What the library shows in the task that navigate() ended in: nothing in between
  // for a reply to come in.
  const shownNow = (t) =>
    t.eval(() => ({
      ids: Array.from(document.querySelectorAll('#carousel .game-card'))
        .sort((a, b) => a.dataset.slot - b.dataset.slot)
        .map((c) => Number(c.dataset.gameId)),
      caption: document.getElementById('game-title').textContent,
      badge2: (document.querySelector('.game-card[data-game-id="2"] .game-status-badge') || {}).textContent,
    }));

  test('open shows the kept catalogue at once and the fresh reply updates in place without moving the carousel\'s place or focus', async () => {
    const cases = [
      {
        what: 'six games; the reply adds one in front and renames one',
        kept: catalogue(6),
        centre: 2,
        fresh: () => [{ ...catalogue(1)[0], id: 10, title: 'Game 10' }, ...catalogue(6).map((g) => (g.id === 4 ? { ...g, title: 'Game 4 HD' } : g))],
        shown: { ids: [1, 2, 3, 4, 5], caption: 'Game 3', badge2: '✓ Игра готова к запуску' },
        after: { ci: 3, ids: [1, 2, 3, 4, 5], caption: 'Game 3', rebuilt: [4], label4: 'Game 4 HD, Игра не установлена' },
      },
      {
        what: '3,000 games; the reply lists the last thousand first',
        kept: catalogue(3000),
        centre: 2,
        fresh: () => {
          const all = catalogue(3000);
          return [...all.slice(2000), ...all.slice(0, 2000)];
        },
        shown: { ids: [1, 2, 3, 4, 5], caption: 'Game 3', badge2: '✓ Игра готова к запуску' },
        after: { ci: 1002, ids: [1, 2, 3, 4, 5], caption: 'Game 3', rebuilt: [], label4: 'Game 4, Игра не установлена' },
      },
    ];
    for (const c of cases) {
      const { t, config } = await openHeld(c);
      assert.deepEqual(await shownNow(t), c.shown, c.what);
      // The keyboard is on the centred card; the reply comes while the player waits.
      await t.page.focus('.game-card[data-slot="2"]');
      await t.eval(() => {
        window._cardsBefore = new Map(Array.from(document.querySelectorAll('.game-card')).map((card) => [card.dataset.gameId, card]));
      });
      await until(() => config.waiting === 1, { what: 'the configuration request' });
      config.resolve({ json: { games: c.fresh() } });
      await until(async () => (await t.eval(() => _ci)) === c.after.ci, { what: `the centred game found in the fresh catalogue (${c.what})` });
      const after = await t.eval(() => {
        const cards = Array.from(document.querySelectorAll('#carousel .game-card')).sort((a, b) => a.dataset.slot - b.dataset.slot);
        const centre = cards[2];
        return {
          ci: _ci,
          ids: cards.map((card) => Number(card.dataset.gameId)),
          caption: document.getElementById('game-title').textContent,
          rebuilt: cards.filter((card) => window._cardsBefore.get(card.dataset.gameId) !== card).map((card) => Number(card.dataset.gameId)),
          label4: document.querySelector('.game-card[data-game-id="4"]').getAttribute('aria-label'),
          focusKept: document.activeElement === centre && centre === window._cardsBefore.get('3'),
          centreIdx: Number(centre.dataset.idx),
        };
      });
      assert.deepEqual(after, { ...c.after, focusKept: true, centreIdx: c.after.ci }, c.what);
      // The kept cards act on the fresh catalogue: the centred one opens game 3.
      await t.page.keyboard.press('Enter');
      await t.page.waitForFunction(() => !document.getElementById('modal-install').classList.contains('hidden'));
      assert.equal((await dialogState(t)).title, 'Установка: Game 3', c.what);
      assert.deepEqual(t.pageErrors, [], c.what);
    }
  });

  test('offline the kept catalogue with the records is shown at once and nothing is asked', async () => {
    const { t } = await openHeld({ kept: catalogue(3), centre: 1, offline: true });
    assert.deepEqual(await shownNow(t), { ids: [3, 1, 2, 3, 1], caption: 'Game 2', badge2: '✓ Игра готова к запуску' });
    await t.page.waitForFunction(() => document.querySelectorAll('#carousel .game-card').length === 5);
    assert.equal(t.backend.requestsTo('/config').length, 1, 'only the first visit, online, asked');
    assert.deepEqual(t.pageErrors, []);
  });

  test('a reply that comes during a slide is shown when the slide ends, the same game centred', async () => {
    const { t, config } = await openHeld({ kept: catalogue(5), centre: 0 });
    await until(() => config.waiting === 1, { what: 'the configuration request' });
    await t.eval(() => carouselSlide(1));
    config.resolve({ json: { games: [{ ...catalogue(1)[0], id: 9, title: 'Game 9' }, ...catalogue(5)] } });
    await t.page.waitForFunction(() => CONFIG.games.length === 6);
    // Centred: game 2, now at index 2; the slide's end builds from the fresh catalogue.
    await t.page.waitForFunction(() => !_sliding);
    assert.deepEqual(await t.eval(() => _ci), 2);
    assert.deepEqual(await slotIds(t), [9, 1, 2, 3, 4]);
    assert.equal(await caption(t), 'Game 2');
  });
});

describe('painting', () => {
  test('a slide keeps the cards that moved: the one that left goes, each acts from the slot it stands in', async () => {
    const t = await openLibrary(h, { games: catalogue(6), bridge: {}, clock: true });
    await t.pauseClock();
    await t.eval(() => {
      window._before = Array.from(document.querySelectorAll('.game-card')).sort((a, b) => a.dataset.slot - b.dataset.slot);
      carouselSlide(1);
    });
    await finishSlide(t);
    const kept = await t.eval(() => {
      const now = Array.from(document.querySelectorAll('.game-card')).sort((a, b) => a.dataset.slot - b.dataset.slot);
      return {
        // For each card now, the slot it had before (-1: the card that entered).
        from: now.map((card) => window._before.indexOf(card)),
        leftGone: !window._before[0].isConnected,
        roles: now.map((card) => [card.tabIndex, card.getAttribute('aria-hidden')]),
      };
    });
    assert.deepEqual(kept, {
      from: [1, 2, 3, 4, -1],
      leftGone: true,
      roles: [[-1, 'true'], [-1, 'true'], [0, null], [-1, 'true'], [-1, 'true']],
    });
    // The card that was centred stands in slot 1 now: a click on it turns back.
    const box = await t.page.locator('.game-card[data-slot="1"]').boundingBox();
    await t.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await finishSlide(t);
    assert.deepEqual([(await slotIds(t))[2], (await dialogState(t)).open], [1, false]);
  });

  test('covers are shown as bitmaps made once, named by the title; a cover that may not be read back stays as it is', async () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="50" height="68"><rect width="50" height="68" fill="#f0f"/></svg>';
    const games = catalogue(2);
    const base = findBackendBase(h.pageDir);
    games[0].cover = base + '/covers/open.svg';
    games[1].cover = base + '/covers/closed.svg';
    const t = await openLibrary(h, {
      games,
      backend: {
        '/covers/open.svg': { body: svg, contentType: 'image/svg+xml', headers: { 'Access-Control-Allow-Origin': '*' } },
        // Read back only by another origin: the harness allows every origin unless told.
        '/covers/closed.svg': { body: svg, contentType: 'image/svg+xml', headers: { 'access-control-allow-origin': 'https://elsewhere.invalid' } },
      },
    });
    await t.page.waitForFunction(() =>
      Array.from(document.querySelectorAll('.game-card[data-game-id="1"] .card-cover')).every((img) => img.src.startsWith('blob:') && img.complete)
    );
    const covers = await t.eval(() =>
      Array.from(document.querySelectorAll('.game-card'))
        .sort((a, b) => a.dataset.slot - b.dataset.slot)
        .map((card) => {
          const img = card.querySelector('.card-cover');
          return [card.dataset.gameId, img.src.startsWith('blob:') ? 'bitmap' : img.src.replace(/^.*\/covers\//, ''), img.alt, img.naturalWidth, img.naturalHeight];
        })
    );
    assert.deepEqual(covers, [
      ['1', 'bitmap', 'Game 1', 250, 340],
      ['2', 'closed.svg', 'Game 2', 50, 68],
      ['1', 'bitmap', 'Game 1', 250, 340],
      ['2', 'closed.svg', 'Game 2', 50, 68],
      ['1', 'bitmap', 'Game 1', 250, 340],
    ]);
    // Made once: a rebuild takes the bitmap at once and asks for the cover no more.
    const asked = t.backend.requestsTo('/covers/open.svg').length;
    await t.eval(() => _buildCarousel());
    assert.equal(await t.eval(() => document.querySelector('.game-card[data-slot="2"] .card-cover').src.startsWith('blob:')), true);
    assert.equal(t.backend.requestsTo('/covers/open.svg').length, asked);
  });

  test('the soft shadows are images under the cards: the glow under the centred card, the side shadow under the others', async () => {
    const t = await openLibrary(h, { games: catalogue(5), clock: true });
    await t.pauseClock();
    await t.eval(() => carouselSlide(1));
    await finishSlide(t);
    await t.eval(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    const got = await t.eval(() => {
      const root = getComputedStyle(document.documentElement);
      return {
        images: ['--card-shadow-side', '--card-shadow-centre'].map((v) => /^url\("?data:image\/png/.test(root.getPropertyValue(v).trim())),
        cards: Array.from(document.querySelectorAll('.game-card'))
          .sort((a, b) => a.dataset.slot - b.dataset.slot)
          .map((card) => [getComputedStyle(card, '::before').opacity, getComputedStyle(card, '::after').opacity, card.style.boxShadow.includes('3px')]),
      };
    });
    assert.deepEqual(got, {
      images: [true, true],
      cards: [
        ['1', '0', false],
        ['1', '0', false],
        ['0', '1', true],
        ['1', '0', false],
        ['1', '0', false],
      ],
    });
  });
});
