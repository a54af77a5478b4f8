// Server link: configuration merge, maintenance, the probe loop and the update banner.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, reject, hang, pending, until } from './lib/harness.mjs';

const h = usePageHarness();

const NOT_MAINTAINED = { json: { enabled: false } };

// A catalogue after an install of game 1.
const INSTALLED_ONE = [
  {
    id: 1, title: 'Альфа', version: '1.2', installed: true, installedVersion: '1.2',
    installPath: 'D:\\Games\\Alfa', execPath: 'D:\\Games\\Alfa\\alfa.exe', installing: false, progress: 0,
  },
  {
    id: 2, title: 'Бета', installed: false, installedVersion: null, installPath: '', execPath: '',
    installing: true, progress: 40,
  },
];

async function configAfter(t, reply) {
  t.backend.on('GET /config', { json: reply });
  return t.eval(async (games) => {
    CONFIG = { serverUrl: CONFIG.serverUrl, games };
    await loadConfig();
    return CONFIG;
  }, INSTALLED_ONE);
}

// Runs the paused page clock on, 100 ms at a time, until the page promise named by
// `expr` has settled; real replies come in between. Bounded by real time, not steps.
async function runClockUntilSettled(t, expr) {
  await t.eval((e) => {
    window._settled = false;
    eval(e).then(() => {
      window._settled = true;
    });
  }, expr);
  await until(async () => {
    if (await t.eval(() => window._settled)) return true;
    await t.page.clock.runFor(100);
    return false;
  }, { what: expr + ' settled' });
}

describe('configuration merge', () => {
  const cases = [
    {
      name: 'a reply without games changes other fields and keeps the catalogue with its local fields',
      reply: { motd: 'Привет', season: 3 },
      check: (c) => {
        assert.equal(c.motd, 'Привет');
        assert.equal(c.season, 3);
        assert.deepEqual(c.games, INSTALLED_ONE);
      },
    },
    {
      name: 'a game new in the reply starts with the default local fields',
      reply: { games: [{ id: 7, title: 'Гамма', execPath: 'C:\\g.exe' }, { id: 8, title: 'Дельта' }] },
      check: (c) => {
        const local = { installed: false, installing: false, progress: 0, installedVersion: null, installPath: '' };
        assert.deepEqual(c.games, [
          { id: 7, title: 'Гамма', ...local, execPath: 'C:\\g.exe' },
          { id: 8, title: 'Дельта', ...local, execPath: '' },
        ]);
      },
    },
    {
      name: 'an installed game keeps its local fields, the backend fields are refreshed',
      reply: { games: [{ id: 2, title: 'Бета 2' }, { id: 1, title: 'Альфа 2', version: '2.0', execPath: 'X:\\other.exe' }] },
      check: (c) => {
        assert.deepEqual(c.games.map((g) => g.id), [2, 1]);
        assert.deepEqual(c.games[1], {
          id: 1, title: 'Альфа 2', version: '2.0', installed: true, installedVersion: '1.2',
          installPath: 'D:\\Games\\Alfa', execPath: 'D:\\Games\\Alfa\\alfa.exe', installing: false, progress: 0,
        });
        // A running install stays visible through a refresh.
        assert.equal(c.games[0].installing, true);
        assert.equal(c.games[0].progress, 40);
      },
    },
    {
      name: 'a game dropped from the reply leaves with its local fields',
      reply: { games: [{ id: 2, title: 'Бета' }] },
      check: (c) => assert.deepEqual(c.games.map((g) => g.id), [2]),
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const t = await h.open({ bridge: {}, boot: false, backend: { 'GET /maintenance': NOT_MAINTAINED } });
      c.check(await configAfter(t, c.reply));
    });
  }

  test('a failed, unreadable or unanswered configuration request keeps CONFIG as it was', async () => {
    const t = await h.open({ bridge: {}, boot: false, clock: true, backend: { 'GET /maintenance': NOT_MAINTAINED } });
    await t.pauseClock();
    for (const reply of [{ status: 500, json: { games: [] } }, { body: 'not json' }, { json: { games: 'none' } }, hang()]) {
      t.backend.on('GET /config', reply);
      await t.eval((g) => {
        CONFIG = { serverUrl: CONFIG.serverUrl, games: g };
        window._load = loadConfig();
      }, INSTALLED_ONE);
      // The request is given up after 4000 ms; its timer starts only once the
      // maintenance check is answered, so run the clock until the load settles.
      await runClockUntilSettled(t, 'window._load');
      assert.deepEqual(await t.eval(() => window._load.then(() => CONFIG.games)), INSTALLED_ONE);
    }
  });

  test('a reply with serverUrl moves every later request, probes included', async () => {
    const moved = 'http://127.0.0.2:4555';
    const t = await h.open({ bridge: {}, boot: false, backend: { 'GET /maintenance': NOT_MAINTAINED } });
    t.backend.addBase(moved);
    await configAfter(t, { serverUrl: moved });
    await t.eval(() => checkServer());
    assert.deepEqual(t.bridge.invokes('ping_server').at(-1), { url: moved });
    await t.eval(() => loadConfig());
    assert.ok(t.backend.requests.at(-1).url.startsWith(moved + '/'), t.backend.requests.at(-1).url);
  });
});

describe('maintenance', () => {
  const MESSAGE = '<b>Обновляем</b> <img src=x onerror="window.hacked=1"> сервер';

  test('inside the launcher: overlay with the literal message, refreshed by the poll, ended into the library', async () => {
    const t = await h.open({
      bridge: {},
      boot: false,
      clock: true,
      backend: { 'GET /maintenance': { json: { enabled: true, message: MESSAGE } }, 'GET /config': { json: { motd: 'x' } } },
    });
    await t.pauseClock();
    await t.eval(() => loadConfig());
    const shown = await t.eval(() => {
      const overlay = document.getElementById('maintenance-overlay');
      const msg = document.getElementById('maint-msg');
      return {
        text: msg.textContent,
        markup: msg.children.length,
        title: overlay.textContent.includes('Технические работы'),
        z: getComputedStyle(overlay).zIndex,
        hacked: window.hacked,
        motd: CONFIG.motd,
      };
    });
    assert.deepEqual(shown, { text: MESSAGE, markup: 0, title: true, z: '9999', hacked: undefined, motd: undefined });
    assert.equal(t.backend.requestsTo('/config').length, 0);

    // A second loadConfig during maintenance neither duplicates the overlay nor starts a second poll.
    await t.eval(() => loadConfig());
    assert.equal(await t.eval(() => document.querySelectorAll('#maintenance-overlay').length), 1);

    t.backend.on('GET /maintenance', { json: { enabled: true, message: 'Почти готово' } });
    const before = t.backend.requestsTo('/maintenance').length;
    await t.page.clock.runFor(10000);
    await t.page.waitForFunction(() => document.getElementById('maint-msg').textContent === 'Почти готово');
    assert.equal(t.backend.requestsTo('/maintenance').length, before + 1);

    t.backend.on('GET /maintenance', NOT_MAINTAINED);
    await t.page.clock.runFor(10000);
    await t.page.waitForFunction(() => !document.getElementById('maintenance-overlay'));
    // The library is shown and loads the configuration (real replies).
    await until(async () => (await t.eval(() => currentScreen)) === 'main', { what: 'the library' });
    await until(async () => (await t.eval(() => CONFIG.motd)) === 'x', { what: 'the fresh configuration' });
    // The poll is over.
    const after = t.backend.requestsTo('/maintenance').length;
    await t.page.clock.runFor(30000);
    assert.ok(t.backend.requestsTo('/maintenance').length <= after + 2); // only loadConfig's own checks
    assert.equal(await t.eval(() => window._maintCheckInterval), null);
  });

  test('in a plain browser: nothing is shown, nothing polled and the configuration is not loaded', async () => {
    const t = await h.open({
      boot: false,
      clock: true,
      backend: { 'GET /maintenance': { json: { enabled: true, message: 'm' } }, 'GET /config': { json: { motd: 'x' } } },
    });
    await t.pauseClock();
    await t.eval(() => loadConfig());
    await t.page.clock.runFor(30000);
    assert.equal(await t.eval(() => document.getElementById('maintenance-overlay')), null);
    assert.equal(t.backend.requestsTo('/maintenance').length, 1);
    assert.equal(t.backend.requestsTo('/config').length, 0);
  });

  test('a silent maintenance check is given up after 4000 ms and the configuration loads', async () => {
    const t = await h.open({
      bridge: {},
      boot: false,
      clock: true,
      backend: { 'GET /maintenance': hang(), 'GET /config': { json: { motd: 'loaded' } } },
    });
    await t.pauseClock();
    await t.eval(() => {
      window._load = loadConfig();
    });
    await until(() => t.backend.requestsTo('/maintenance').length === 1, { what: 'the maintenance check' });
    await t.page.clock.runFor(3999);
    assert.equal(t.backend.requestsTo('/config').length, 0);
    await t.page.clock.runFor(1);
    await t.eval(() => window._load);
    assert.equal(await t.eval(() => CONFIG.motd), 'loaded');
  });

  test('the library opens with a silent backend: nothing waits longer than the limits', async () => {
    const t = await h.open({ bridge: {}, boot: false, clock: true, backend: { 'GET /maintenance': hang(), 'GET /config': hang() } });
    await t.pauseClock();
    await t.eval(() => {
      window._nav = navigate('main');
    });
    await runClockUntilSettled(t, 'window._nav');
    assert.equal(await t.eval(() => currentScreen), 'main');
    await until(async () => (await t.eval(() => document.querySelectorAll('#carousel .game-card').length)) === 5 || (await t.page.clock.runFor(100), false), { what: 'the carousel' });
  });

  test('a later loadConfig that finds maintenance over removes the overlay without navigating', async () => {
    const t = await h.open({ bridge: {}, boot: false, backend: { 'GET /maintenance': { json: { enabled: true, message: 'm' } } } });
    await t.navigate('auth');
    await t.eval(() => loadConfig());
    t.backend.on('GET /maintenance', NOT_MAINTAINED);
    await t.eval(() => loadConfig());
    assert.deepEqual(await t.eval(() => [!!document.getElementById('maintenance-overlay'), window._maintCheckInterval, currentScreen]), [
      false, null, 'auth',
    ]);
  });
});

describe('probe loop', () => {
  const probes = [
    { name: 'host answers false', bridge: { ping_server: false } },
    { name: 'host invoke rejected', bridge: { ping_server: reject('boom') } },
    { name: 'plain browser, /ping fails', bridge: null, backend: { 'GET /ping': { status: 503 } } },
  ];
  for (const p of probes) {
    test(`failed probe (${p.name}): on splash only the indicator turns red, elsewhere back to splash`, async () => {
      const t = await h.open({ bridge: p.bridge || false, boot: false, backend: p.backend || {} });
      await t.navigate('auth');
      // As while the splash screen is shown.
      await t.eval(() => {
        _userIsInside = false;
        serverConnected = true;
        _refreshStatusIndicator();
      });
      await t.eval(() => checkServer());
      const look = await t.eval(() => {
        const el = document.querySelector('.server-status');
        return { text: el.textContent, color: el.style.color, screen: currentScreen, connected: serverConnected };
      });
      assert.deepEqual(look, { text: '● Не подключено', color: 'rgb(242, 107, 107)', screen: 'auth', connected: false });

      await t.eval(() => {
        _userIsInside = true;
      });
      await t.eval(() => checkServer());
      // The splash screen leads on by itself later: its visit is read from the record.
      await until(async () => (await t.screens()).includes('splash'), { what: 'the way back to the splash screen' });
      assert.deepEqual((await t.screens()).slice(0, 2), ['auth', 'splash']);
    });
  }

  test('a probe that succeeds repaints the indicator green in place', async () => {
    const t = await h.open({ bridge: { ping_server: true }, boot: false });
    await t.navigate('auth');
    await t.eval(() => {
      document.querySelector('.server-status').dataset.mark = 'same';
    });
    await t.eval(() => checkServer());
    const look = await t.eval(() => {
      const el = document.querySelector('.server-status');
      return { text: el.textContent, color: el.style.color, mark: el.dataset.mark };
    });
    assert.deepEqual(look, { text: '● Подключено', color: 'rgb(34, 197, 94)', mark: 'same' });
    assert.deepEqual(t.bridge.invokes('ping_server'), [{ url: t.backend.base }]);
  });

  test('the loop probes at once and then every 3000 ms', async () => {
    const t = await h.open({ bridge: {}, boot: false, clock: true });
    await t.pauseClock();
    await t.eval(() => startPingLoop());
    // Each probe is answered before the next tick comes.
    for (let n = 1; n <= 4; n++) {
      await until(() => t.bridge.invokes('ping_server').length === n, { what: `probe ${n}` });
      await t.eval(() => _pendingProbes.size === 0 || Promise.all([..._pendingProbes.values()].map((p) => p.catch(() => {}))));
      if (n < 4) await t.page.clock.runFor(3000);
    }
    // Restarting replaces the running loop: one probe at once, the next 3000 ms later.
    await t.eval(() => startPingLoop());
    await until(() => t.bridge.invokes('ping_server').length === 5, { what: 'probe of the restart' });
    await t.eval(() => Promise.all([..._pendingProbes.values()].map((p) => p.catch(() => {}))));
    await t.page.clock.runFor(2999);
    await t.eval(() => Promise.all([..._pendingProbes.values()].map((p) => p.catch(() => {}))));
    assert.equal(t.bridge.invokes('ping_server').length, 5);
    await t.page.clock.runFor(1);
    await until(() => t.bridge.invokes('ping_server').length === 6, { what: 'probe 3000 ms after the restart' });
  });

  test('ticks while a probe is pending join it; its one answer is acted on once', async () => {
    const ping = pending();
    const t = await h.open({ bridge: { ping_server: ping }, boot: false, clock: true });
    await t.pauseClock();
    await t.navigate('auth');
    await t.eval(() => {
      const real = navigate;
      window._navs = [];
      navigate = (screen, params) => {
        window._navs.push(screen);
        return real(screen, params);
      };
      window._loop = startPingLoop();
    });
    await ping.until(1);
    await t.page.clock.runFor(9000); // three more ticks
    assert.equal(t.bridge.invokes('ping_server').length, 1);
    ping.resolve(false);
    await t.page.waitForFunction(() => window._navs.length > 0);
    await t.eval(() => checkServer());
    assert.deepEqual(await t.eval(() => window._navs), ['splash']);
    // The next tick probes afresh.
    await t.page.clock.runFor(3000);
    await until(() => t.bridge.invokes('ping_server').length >= 2, { what: 'a fresh probe' });
  });

  test('the start-up screen joins the probe loop\'s pending probe', async () => {
    const ping = pending();
    const t = await h.open({ bridge: { ping_server: ping }, boot: false, clock: true });
    await t.pauseClock();
    await t.eval(() => {
      checkServer();
      window._nav = navigate('splash');
    });
    await t.eval(() => window._nav);
    await t.page.clock.runFor(300);
    await t.page.waitForFunction(() => document.getElementById('splash-label').textContent === 'Подключение к серверу...');
    await ping.until(1);
    assert.equal(t.bridge.invokes('ping_server').length, 1);
    ping.resolve(true);
    await t.page.waitForFunction(() => document.getElementById('splash-label').textContent === 'Подключено!');
    assert.equal(t.bridge.invokes('ping_server').length, 1);
  });

  test('a changed address is probed at once, beside a probe of the old one that is still pending', async () => {
    const ping = pending();
    const t = await h.open({ bridge: { ping_server: ping }, boot: false });
    await t.eval(() => {
      checkServer();
      CONFIG = { ...CONFIG, serverUrl: 'http://127.0.0.2:4555' };
      checkServer();
    });
    await ping.until(2);
    assert.deepEqual(t.bridge.invokes('ping_server').map((a) => a.url), [t.backend.base, 'http://127.0.0.2:4555']);
    ping.resolve(true);
  });
});

describe('launcher update banner', () => {
  const UPDATE = { hasUpdate: true, url: 'https://example.com/orv-2.0.exe', version: '2.0', notes: '<i>Быстрее</i>' };

  test('shown once with the literal texts; download opens the URL, later removes it', async () => {
    const t = await h.open({ bridge: {}, boot: false, backend: { 'GET /launcher/update': { json: UPDATE } } });
    await t.eval(() => checkLauncherUpdate());
    await t.eval(() => checkLauncherUpdate());
    assert.equal(t.backend.requestsTo('/launcher/update')[0].url, t.backend.base + '/launcher/update?current=1.0.0');
    const banner = await t.eval(() => {
      const all = document.querySelectorAll('#launcher-update-banner');
      const b = all[0];
      return { count: all.length, text: b.innerText, italics: b.querySelectorAll('i').length, z: getComputedStyle(b).zIndex };
    });
    assert.equal(banner.count, 1);
    assert.ok(banner.text.includes('Доступно обновление v2.0'), banner.text);
    assert.ok(banner.text.includes('<i>Быстрее</i>'), banner.text);
    assert.equal(banner.italics, 0);
    assert.equal(banner.z, '8888');

    await t.page.getByText('⬇ Скачать').click();
    assert.deepEqual(t.bridge.opened, [UPDATE.url]);
    assert.equal(await t.eval(() => !!document.getElementById('launcher-update-banner')), true);
    await t.page.getByText('Позже').click();
    assert.equal(await t.eval(() => !!document.getElementById('launcher-update-banner')), false);
  });

  const none = [
    { name: 'no url', reply: { json: { ...UPDATE, url: '' } } },
    { name: 'hasUpdate false', reply: { json: { ...UPDATE, hasUpdate: false } } },
    { name: 'failure status', reply: { status: 500, json: UPDATE } },
    { name: 'not JSON', reply: { body: '<html>' } },
  ];
  for (const c of none) {
    test(`no banner: ${c.name}`, async () => {
      const t = await h.open({ bridge: {}, boot: false, backend: { 'GET /launcher/update': c.reply } });
      await t.eval(() => checkLauncherUpdate());
      assert.equal(await t.eval(() => !!document.getElementById('launcher-update-banner')), false);
    });
  }

  test('without notes there is no notes line', async () => {
    const t = await h.open({ bridge: {}, boot: false, backend: { 'GET /launcher/update': { json: { ...UPDATE, notes: '' } } } });
    await t.eval(() => checkLauncherUpdate());
    assert.equal(await t.eval(() => document.querySelectorAll('#launcher-update-banner .upd-notes').length), 0);
  });
});
