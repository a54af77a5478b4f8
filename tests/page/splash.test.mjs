// Start-up splash and error screens.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, hang, reject, pending, until } from './lib/harness.mjs';

const h = usePageHarness();

const label = (t) => t.eval(() => document.getElementById('splash-label')?.textContent ?? null);

// Advances the paused fake clock step by step so that promise chains between timers run.
async function advance(t, ms, step = 50) {
  for (let done = 0; done < ms; done += step) await t.page.clock.runFor(Math.min(step, ms - done));
}

// Advances the fake clock in small steps until check() holds, letting real replies
// (routed requests, host answers) in between: each step waits at least as long in
// real time as it moves the page's clock, so limitMs of page time is also at least
// limitMs of real time for the replies. Returns the page time that took.
async function advanceUntil(t, check, limitMs) {
  for (let spent = 0; spent <= limitMs; spent += 10) {
    if (await check()) return spent;
    await t.page.clock.runFor(10);
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('condition not reached within ' + limitMs + ' ms of page time');
}

const screenIs = (t, name) => async () => (await t.eval(() => currentScreen)) === name;

describe('splash screen', () => {
  for (const signedIn of [false, true]) {
    const target = signedIn ? 'profile' : 'auth';
    test(`a backend that never answers: label sequence, then ${target} at 8.3 s, once`, async () => {
      const t = await h.open({ bridge: { ping_server: hang() }, boot: false, clock: true, backend: { 'GET /ping': hang() } });
      await t.pauseClock();
      if (signedIn) {
        await t.eval(() => {
          currentUser = { username: 'ann', token: 'x', id: 1 };
        });
        t.backend.on('GET /notifications', { json: { notifications: [] } });
        t.backend.on('GET /friends', { json: { friends: [] } });
      }
      await t.eval(() => {
        serverConnected = true;
        window._nav = navigate('splash');
      });
      await t.eval(() => window._nav);
      assert.equal(await label(t), 'Инициализация...');
      await advance(t, 300);
      assert.equal(await label(t), 'Подключение к серверу...');
      await advance(t, 2950);
      assert.equal(await label(t), 'Подключение к серверу...');
      await advance(t, 100); // 3.35 s
      assert.equal(await label(t), 'Повторное подключение (1/1)...');
      await advance(t, 3900); // 7.25 s
      assert.equal(await label(t), 'Повторное подключение (1/1)...');
      await advance(t, 100); // 7.35 s
      assert.equal(await label(t), 'Сервер недоступен. Работа в офлайн режиме.');
      assert.equal(await t.eval(() => currentScreen), 'splash');
      await advance(t, 900); // 8.25 s
      assert.equal(await t.eval(() => currentScreen), 'splash');
      // The overall timer fires at 8.3 s and leads on.
      await advanceUntil(t, screenIs(t, target), 1000);
      assert.equal(await t.eval(() => serverConnected), false);
      await t.eval(() => {
        document.querySelector('#screen-container .screen-wrap').dataset.first = '1';
      });
      // The sequence's own end at 9.3 s leads nowhere: the screen is not built again.
      await advance(t, 2000); // past 10.3 s
      assert.deepEqual(
        await t.eval(() => {
          const wrap = document.querySelector('#screen-container .screen-wrap');
          return [currentScreen, wrap.dataset.first, wrap.style.opacity];
        }),
        [target, '1', '']
      );
    });
  }

  test('a player taken elsewhere before the sequence ends is not pulled back', async () => {
    const t = await h.open({ bridge: { ping_server: hang() }, boot: false, clock: true, backend: { 'GET /ping': hang() } });
    await t.pauseClock();
    await t.eval(() => {
      window._nav = navigate('splash');
    });
    await t.eval(() => window._nav);
    await advance(t, 1000);
    // Another screen, shown while the start-up sequence still probes.
    await t.eval(() => {
      window._nav = navigate('news');
    });
    await advance(t, 300);
    await t.eval(() => window._nav);
    await advance(t, 10000); // past the overall timer and the sequence's end
    assert.equal(await t.eval(() => currentScreen), 'news');
  });

  test('the start-up probe joins the probe loop\'s pending probe instead of sending another', async () => {
    const ping = pending();
    // On the paused clock the start-up attempt's 3 s limit cannot pass before the test
    // answers the probe; a retry would send a second probe of its own.
    const t = await h.open({ bridge: { ping_server: ping }, boot: false, clock: true });
    await t.pauseClock();
    await t.eval(() => {
      checkServer();
      window._nav = navigate('splash');
    });
    await advance(t, 350);
    await t.page.waitForFunction(() => document.getElementById('splash-label')?.textContent === 'Подключение к серверу...');
    await ping.until(1);
    ping.resolve(true);
    await advanceUntil(t, screenIs(t, 'auth'), 6000);
    assert.equal(t.bridge.invokes('ping_server').length, 1);
    assert.equal(await t.eval(() => serverConnected), true);
  });

  test('a second attempt that reaches the backend: connected, online, configuration loaded', async () => {
    let probes = 0;
    const t = await h.open({
      bridge: { ping_server: () => ++probes > 1 },
      boot: false,
      backend: { 'GET /config': { json: { motd: 'second' } } },
      clock: true,
    });
    await t.pauseClock();
    await t.eval(() => {
      _workingOffline = true;
      window._nav = navigate('splash');
    });
    await advance(t, 350);
    // The paused clock holds the wait before the second attempt.
    await t.page.waitForFunction(() => document.getElementById('splash-label')?.textContent === 'Повторное подключение (1/1)...');
    await advanceUntil(t, screenIs(t, 'auth'), 8000);
    assert.deepEqual(await t.eval(() => [serverConnected, _workingOffline, CONFIG.motd]), [true, false, 'second']);
    assert.equal(probes, 2);
  });

  test('a rejected ping_server still gets an answer through GET /ping', async () => {
    const t = await h.open({ bridge: { ping_server: reject('no client') }, boot: false, clock: true });
    await t.pauseClock();
    await t.eval(() => {
      window._nav = navigate('splash');
    });
    await advance(t, 350);
    await t.page.waitForFunction(() => document.getElementById('splash-label').textContent === 'Подключено!');
    assert.equal(await t.eval(() => serverConnected), true);
    assert.equal(t.backend.requestsTo('/ping').length, 1);
    // About 1.3 s after the label, well before the overall timer at 8.3 s.
    await advanceUntil(t, screenIs(t, 'auth'), 6000);
    assert.equal(await t.eval(() => serverConnected), true);
  });

  test('the saved install records are merged into the listed games, an installed game the configuration lacks is added; a running install stays', async () => {
    const saved = {
      2: { installed: true, installedVersion: '1.1', execPath: 'D:\\Games\\Beta\\beta.exe', installPath: 'D:\\Games\\Beta' },
      9: { installed: true, installedVersion: '3.0', execPath: 'D:\\x.exe', installPath: 'D:\\' },
      // Falsy saved values count as absent: game 1 keeps what the catalogue had.
      1: { installed: false, installPath: '', execPath: '' },
    };
    const t = await h.open({
      bridge: { load_games_data: JSON.stringify(saved) },
      boot: false,
      clock: true,
      backend: { 'GET /config': { json: { games: [{ id: 1, title: 'Альфа', execPath: 'C:\\a.exe' }, { id: 2, title: 'Бета' }], motd: 'm' } } },
    });
    await t.pauseClock();
    // Game 1 is being installed when the link is lost and the start-up screen comes back.
    await t.eval(() => {
      CONFIG.games = [{ id: 1, title: 'old', installPath: 'E:\\Old', installing: true, progress: 50 }];
      window._nav = navigate('splash');
    });
    await advance(t, 350);
    await t.page.waitForFunction(() => CONFIG.motd === 'm');
    assert.deepEqual(await t.eval(() => CONFIG.games), [
      { id: 1, title: 'Альфа', execPath: 'C:\\a.exe', installed: false, installedVersion: null, installPath: 'E:\\Old', installing: true, progress: 50 },
      { id: 2, title: 'Бета', ...saved[2], installing: false, progress: 0 },
      // Installed here, listed by no catalogue: built from its record, which is from
      // before records kept the title (and names no folder the title could come from).
      {
        id: 9, title: 'Игра 9', cover: '', version: '3.0', installed: true, installedVersion: '3.0',
        execPath: 'D:\\x.exe', installPath: 'D:\\', installing: false, progress: 0,
      },
    ]);
  });

  test('a failed configuration request: the built-in titles stay, or give way to the games installed here', async () => {
    const record = { installed: true, installedVersion: '1.4', installPath: 'D:\\Games\\Star_Rider', execPath: 'D:\\Games\\Star_Rider\\r.exe' };
    for (const records of [{}, { 1: record }]) {
      const t = await h.open({
        bridge: { load_games_data: JSON.stringify(records) },
        boot: false,
        clock: true,
        backend: { 'GET /config': { status: 500, json: {} } },
      });
      await t.pauseClock();
      const before = await t.eval(() => CONFIG);
      await t.eval(() => {
        window._nav = navigate('splash');
      });
      await advance(t, 350);
      await t.page.waitForFunction(() => document.getElementById('splash-label').textContent === 'Подключено!');
      await advanceUntil(t, screenIs(t, 'auth'), 6000);
      assert.equal(await t.eval(() => serverConnected), true);
      assert.equal(before.games.length, 5);
      if (!records[1]) {
        assert.deepEqual(await t.eval(() => CONFIG), before);
      } else {
        // Game 1 of the built-in titles is no game of the backend's: the record's game,
        // titled after its folder, takes the place of all of them.
        assert.deepEqual(await t.eval(() => CONFIG.games), [
          { id: 1, title: 'Star_Rider', cover: '', version: '1.4', ...record, installing: false, progress: 0 },
        ]);
      }
    }
  });

  test('after sign-out the next start leads from splash to auth', async () => {
    const t = await h.open({ bridge: { get_saved_token: 'tok' }, storage: { vidadavevuz_user: '{"username":"ann","id":3}' } });
    await t.page.waitForFunction(() => currentScreen === 'profile', null, { timeout: 30000 });
    await t.eval(() => logout());
    await t.page.reload();
    await t.page.waitForFunction(() => currentScreen === 'auth', null, { timeout: 30000 });
    assert.equal(await t.eval(() => currentUser), null);
  });
});

describe('error screen', () => {
  test('without params: the base URL with /ping and "Неизвестная ошибка"', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('error');
    assert.deepEqual(await t.eval(() => [document.getElementById('err-url').textContent, document.getElementById('err-msg').textContent]), [
      t.backend.base + '/ping', 'Неизвестная ошибка',
    ]);
  });

  test('params are shown as text; the two buttons lead to splash and auth', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('error', { url: 'http://10.0.0.1:3000', msg: '<b>ECONNREFUSED</b>' });
    assert.deepEqual(
      await t.eval(() => [document.getElementById('err-url').textContent, document.getElementById('err-msg').textContent, document.querySelectorAll('#err-msg b').length]),
      ['http://10.0.0.1:3000/ping', '<b>ECONNREFUSED</b>', 0]
    );
    await t.page.click('text=Офлайн режим');
    await t.page.waitForFunction(() => currentScreen === 'auth');
    await t.navigate('error');
    await t.page.click('text=Повторить');
    // The splash screen leads on by itself later: its visit is read from the record.
    await until(async () => (await t.screens()).length >= 4, { what: 'the screen after "Повторить"' });
    assert.deepEqual((await t.screens()).slice(0, 4), ['error', 'auth', 'error', 'splash']);
  });
});
