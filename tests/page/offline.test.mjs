// Offline play: the catalogue kept from the last configuration reply, installed games
// taken from the install records whatever the backend does, the probe loop while
// working offline, and the install dialog's offline marks and "▶ Играть".
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, abort, findBackendBase, hang, malformed, until } from './lib/harness.mjs';
import { openLibrary, waitForCarousel } from './lib/library_fixture.mjs';

const h = usePageHarness();

const COVER = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
const BETA_RECORD = {
  installed: true,
  installedVersion: '1.1',
  execPath: 'D:\\Games\\Beta\\beta.exe',
  installPath: 'D:\\Games\\Beta',
  title: 'Бета',
  cover: COVER,
};
const KEPT_REPLY = {
  motd: 'kept',
  games: [
    { id: 1, title: 'Альфа', cover: '', version: '1.0', downloadUrl: 'http://downloads.test/a.zip' },
    { id: 2, title: 'Бета', cover: COVER, version: '1.3', downloadUrl: 'http://downloads.test/b.zip' },
  ],
};
const keptKey = (base) => 'orv_catalogue_' + base;
// The backend base URL the page starts with.
const startBase = () => findBackendBase(h.pageDir);
const kept = (reply) => JSON.stringify({ savedAt: 1, reply });

// Opens the page with its own start-up and waits until the start-up screen has led
// on to the sign-in screen; offline when the host's probe answers false.
async function startUp({ online, records = {}, storage = {}, backend = {}, bridge = {} }) {
  const t = await h.open({
    bridge: { ping_server: online, load_games_data: JSON.stringify(records), is_game_installed: true, ...bridge },
    backend,
    storage,
  });
  await t.page.waitForFunction((off) => currentScreen === 'auth' && _workingOffline === off, !online, { timeout: 30000 });
  return t;
}

const games = (t) => t.eval(() => CONFIG.games.map((g) => [g.id, g.title, g.installed, g.installedVersion]));

// What the install dialog offers: main button (text, enabled), the offline reason and
// "▶ Играть" (null when hidden, else enabled).
const offers = (t) =>
  t.eval(() => {
    const shown = (id) => !document.getElementById(id).classList.contains('hidden');
    const action = document.getElementById('mi-action-btn');
    const play = document.getElementById('mi-play-btn');
    return {
      mode: _pendingInstallMode,
      action: [action.textContent, !action.disabled],
      reason: shown('mi-offline') ? document.getElementById('mi-offline').textContent : null,
      play: shown('mi-play-btn') ? [play.textContent, !play.disabled] : null,
    };
  });

describe('kept catalogue', () => {
  test('each configuration reply is kept for its backend; a start without the backend merges it with the records', async () => {
    const t = await startUp({
      online: true,
      records: { 2: BETA_RECORD },
      backend: { 'GET /config': { json: KEPT_REPLY } },
    });
    const stored = await t.eval((key) => JSON.parse(localStorage.getItem(key)), keptKey(t.backend.base));
    assert.deepEqual(stored.reply, KEPT_REPLY);

    // A restart with the backend gone: nothing is asked of it, the kept catalogue is there.
    t.bridge.answer('ping_server', false);
    t.backend.on('GET /config', abort());
    const asked = t.backend.requestsTo('/config').length;
    await t.page.reload();
    await t.page.waitForFunction(() => currentScreen === 'auth' && _workingOffline, null, { timeout: 30000 });
    assert.equal(await t.eval(() => CONFIG.motd), 'kept');
    assert.deepEqual(await games(t), [
      [1, 'Альфа', false, null],
      [2, 'Бета', true, '1.1'],
    ]);
    assert.equal(t.backend.requestsTo('/config').length, asked);
  });

  test('a catalogue kept for another backend address is not used', async () => {
    const t = await startUp({ online: false, storage: { [keptKey('http://elsewhere.test')]: kept(KEPT_REPLY) } });
    assert.deepEqual((await games(t)).map((g) => g[0]), [1, 2, 3, 4, 5]);
    assert.equal(await t.eval(() => CONFIG.motd), undefined);
  });

  test('offline the library asks nothing and stays; when the backend answers again the fresh catalogue replaces the kept one', async () => {
    const base = startBase();
    const t = await startUp({ online: false, records: { 2: BETA_RECORD }, storage: { [keptKey(base)]: kept(KEPT_REPLY) } });
    await t.navigate('main');
    await waitForCarousel(t);
    assert.equal(await t.eval(() => document.getElementById('game-title').textContent), 'Альфа');
    // Failed probes keep the player in the library.
    await t.eval(() => checkServer());
    await t.eval(() => checkServer());
    assert.deepEqual(await t.eval(() => [currentScreen, serverConnected]), ['main', false]);
    assert.deepEqual(t.backend.requests.map((r) => r.path).filter((p) => p !== '/ping'), []);

    const fresh = { games: [{ id: 3, title: 'Гамма', version: '1.0' }, { id: 2, title: 'Бета', version: '2.0' }] };
    t.backend.on('GET /config', { json: fresh });
    t.bridge.answer('ping_server', true);
    const before = (await t.screens()).length;
    await t.eval(() => checkServer());
    await t.page.waitForFunction(() => currentScreen === 'auth', null, { timeout: 30000 });
    assert.deepEqual((await t.screens()).slice(before), ['splash', 'auth']);
    assert.deepEqual(await t.eval(() => [_workingOffline, serverConnected, CONFIG.motd]), [false, true, 'kept']);
    assert.deepEqual(await games(t), [
      [3, 'Гамма', false, null],
      [2, 'Бета', true, '1.1'],
    ]);
    const stored = await t.eval((key) => JSON.parse(localStorage.getItem(key)), keptKey(base));
    assert.deepEqual(stored.reply, fresh);
  });
});

describe('installed games come from the records', () => {
  test('a game installed here that no catalogue lists appears from its record and starts', async () => {
    const seven = {
      installed: true,
      installedVersion: '2.0',
      execPath: 'E:\\VidAdavevuz\\Games\\Seven\\seven.exe',
      installPath: 'E:\\VidAdavevuz\\Games\\Seven',
      title: 'Семь',
      cover: COVER,
      // Fields the page does not know are kept and ignored.
      playedMinutes: 12,
    };
    const base = startBase();
    const t = await startUp({ online: false, records: { 2: BETA_RECORD, 7: seven }, storage: { [keptKey(base)]: kept(KEPT_REPLY) } });
    assert.deepEqual(await t.eval(() => CONFIG.games[2]), {
      id: 7, title: 'Семь', cover: COVER, version: '2.0', installed: true, installedVersion: '2.0',
      execPath: seven.execPath, installPath: seven.installPath, installing: false, progress: 0,
    });
    await t.navigate('main');
    await waitForCarousel(t);
    await t.eval(() => _activateGame(2));
    assert.deepEqual(await offers(t), { mode: 'launch', action: ['▶ Запустить', true], reason: null, play: null });
    assert.deepEqual(await t.eval(() => [document.getElementById('mi-title').textContent, document.getElementById('mi-sub').textContent]), [
      'Семь',
      'v2.0 · Установлена',
    ]);
    await t.page.click('#mi-action-btn');
    await until(() => t.bridge.invokes('launch_game').length === 1, { what: 'launch_game' });
    assert.deepEqual(t.bridge.invokes('launch_game'), [{ path: seven.execPath, gameId: 7 }]);
  });

  const configs = [
    { name: 'missing', answer: { status: 404, json: { error: 'not found' } } },
    { name: 'not JSON', answer: malformed() },
    { name: 'never answered (given up after 4 s)', answer: hang() },
  ];
  for (const c of configs) {
    test(`records are merged before /config and whatever it does: ${c.name}`, async () => {
      const t = await h.open({
        bridge: { ping_server: true, load_games_data: JSON.stringify({ 2: BETA_RECORD }) },
        backend: { 'GET /config': c.answer },
      });
      await until(() => t.backend.requestsTo('/config').length === 1, { what: 'the configuration request' });
      // The built-in titles have given way to the one game installed here.
      const expected = [[2, 'Бета', true, '1.1']];
      assert.deepEqual(await games(t), expected);
      await t.page.waitForFunction(() => currentScreen === 'auth', null, { timeout: 30000 });
      assert.deepEqual(await games(t), expected);
      assert.equal(await t.eval(() => _workingOffline), false);
    });
  }
});

describe('install dialog offline', () => {
  const INSTALLED = { installed: true, installedVersion: '1.0', installPath: 'D:\\Games\\Some', execPath: 'D:\\Games\\Some\\some.exe' };
  const game = (fields) => [{ id: 3, title: 'Some Game', cover: '', version: '1.0', downloadUrl: 'http://downloads.test/some.zip', installed: false, ...fields }];

  test('offline, install and update are disabled with the reason; launching and "▶ Играть" are not', async () => {
    const REASON = 'Нет подключения к серверу';
    const cases = [
      // offline, fields, offers
      [true, {}, { mode: 'install', action: ['▶ Установить', false], reason: REASON, play: null }],
      [true, { ...INSTALLED, version: '2.0' }, { mode: 'update', action: ['⬆ Обновить', false], reason: REASON, play: ['▶ Играть', true] }],
      [true, INSTALLED, { mode: 'launch', action: ['▶ Запустить', true], reason: null, play: null }],
      [false, {}, { mode: 'install', action: ['▶ Установить', true], reason: null, play: null }],
      [false, { ...INSTALLED, version: '2.0' }, { mode: 'update', action: ['⬆ Обновить', true], reason: null, play: ['▶ Играть', true] }],
    ];
    const t = await openLibrary(h, { games: game(), bridge: { is_game_installed: true } });
    for (const [offline, fields, expected] of cases) {
      await t.eval(
        ([off, list]) => {
          _workingOffline = off;
          CONFIG.games = list;
          closeInstallModal();
          return _activateGame(0);
        },
        [offline, game(fields)]
      );
      assert.deepEqual(await offers(t), expected, JSON.stringify([offline, fields]));
      if (offline) {
        // Offline the main button's function starts nothing that needs the backend.
        await t.eval(() => startInstall());
        const open = await t.eval(() => !document.getElementById('modal-install').classList.contains('hidden'));
        assert.equal(open, expected.mode !== 'launch');
      }
    }
    assert.deepEqual(t.bridge.invokes('install_game'), []);
    assert.deepEqual(t.bridge.invokes('launch_game'), [{ path: INSTALLED.execPath, gameId: 3 }]);
  });

  test('"▶ Играть" in update mode starts the installed version, online and offline', async () => {
    for (const offline of [false, true]) {
      const t = await openLibrary(h, { games: game({ ...INSTALLED, version: '2.0' }), bridge: { is_game_installed: true } });
      await t.eval((off) => {
        _workingOffline = off;
        return _activateGame(0);
      }, offline);
      await t.page.click('#mi-play-btn');
      await until(() => t.bridge.invokes('launch_game').length === 1, { what: 'launch_game' });
      assert.deepEqual(t.bridge.invokes('launch_game'), [{ path: INSTALLED.execPath, gameId: 3 }]);
      assert.deepEqual(t.bridge.invokes('install_game'), []);
      assert.equal(await t.eval(() => document.getElementById('modal-install').classList.contains('hidden')), true);
      assert.deepEqual(await t.eval(() => CONFIG.games[0].installedVersion), '1.0');
    }
  });

  test('offline, a check that finds damaged files says why it cannot repair them', async () => {
    const t = await openLibrary(h, { games: game(INSTALLED), bridge: { is_game_installed: true, verify_game: { missing: ['a'], changed: ['b'] } } });
    await t.eval(() => {
      _workingOffline = true;
      return _activateGame(0);
    });
    await t.eval(() => verifyGame());
    assert.deepEqual(await t.toasts(), [['Повреждено файлов: 2. Нет подключения к серверу', 'error']]);
    assert.deepEqual(t.bridge.confirms, []);
    assert.deepEqual(t.bridge.invokes('install_game'), []);
  });
});
