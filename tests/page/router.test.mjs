// Page shell: screen router, unread badge, sign-in form state, start-up keys.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, abort, malformed, pending, until } from './lib/harness.mjs';

const h = usePageHarness();

const USER = { username: 'ann', token: 'tok-1', id: 7 };

function signIn(t, user = USER) {
  return t.eval((u) => {
    currentUser = u;
  }, user);
}

const unreadCount = (t) => t.eval(() => window._unreadNotifications);

describe('navigation', () => {
  test('rebuilds the shown screen: old one fades and shrinks, new mark-up fades in, init runs again', async () => {
    const t = await h.open({ boot: false, clock: true });
    await t.navigate('profile');
    await t.pauseClock();
    await t.eval(() => {
      document.querySelector('.screen-wrap').dataset.first = '1';
      // The screen's script ran on the first visit; a later visit must not run it again,
      // so this replacement stays and is the init that is called.
      window._inits = 0;
      init_profile = function () {
        window._inits++;
      };
      window._nav = navigate('profile');
    });
    // The outgoing screen stays during the fade (the clock is paused); let its
    // transition, which runs in real time, finish.
    const fading = await t.eval(async () => {
      const old = document.querySelector('.screen-wrap');
      await Promise.all(old.getAnimations().map((a) => a.finished));
      const cs = getComputedStyle(old);
      return { first: old.dataset.first, opacity: cs.opacity, transform: cs.transform };
    });
    assert.equal(fading.first, '1');
    assert.equal(fading.opacity, '0');
    const m = fading.transform.match(/matrix\(([^)]+)\)/)[1].split(',').map(Number);
    assert.ok(Math.abs(m[0] - 0.97) < 0.001 && Math.abs(m[3] - 0.97) < 0.001, fading.transform);
    assert.ok(Math.abs(m[5] - 6) < 0.01, fading.transform);

    await t.page.clock.runFor(240);
    await t.eval(() => window._nav);
    const shown = await t.eval(() => {
      const wraps = document.querySelectorAll('#screen-container .screen-wrap');
      const cs = getComputedStyle(wraps[0]);
      return {
        count: wraps.length,
        first: wraps[0].dataset.first ?? null,
        inits: window._inits,
        animation: cs.animationName,
        duration: cs.animationDuration,
        screen: currentScreen,
      };
    });
    assert.deepEqual(shown, { count: 1, first: null, inits: 1, animation: 'screenIn', duration: '0.35s', screen: 'profile' });
  });

  test('every screen can be shown and calls its init with the params', async () => {
    const t = await h.open({ boot: false });
    // splash last: its start-up sequence navigates on by itself.
    const screens = ['error', 'auth', 'register', 'code', 'main', 'friends', 'view-profile',
      'notifications', 'news', 'profile', 'splash'];
    for (const s of screens) {
      const fn = 'init_' + s.replace(/-/g, '_');
      await t.navigate(s);
      const got = await t.eval((name) => ({ screen: currentScreen, init: typeof window[name] }), fn);
      assert.deepEqual(got, { screen: s, init: 'function' }, s);
    }
    // params reach the init unchanged
    await t.eval(() => {
      init_error = (p) => {
        window._errParams = p;
      };
    });
    await t.navigate('error', { url: 'http://x', msg: 'm' });
    assert.deepEqual(await t.eval(() => window._errParams), { url: 'http://x', msg: 'm' });
    assert.deepEqual(t.pageErrors, []);
  });

  test('title bars show the active button of their screen', async () => {
    const t = await h.open({ boot: false });
    const cases = [
      ['main', 'main'], ['news', 'news'], ['friends', 'friends'], ['notifications', 'notifications'],
      ['profile', 'profile'], ['auth', null], ['register', null], ['code', null], ['view-profile', null],
    ];
    for (const [screen, active] of cases) {
      await t.navigate(screen);
      const got = await t.eval(() => {
        const bar = document.querySelectorAll('#screen-container .titlebar');
        const act = document.querySelector('#screen-container .icon-btn.active');
        return { bars: bar.length, active: act ? act.id : null };
      });
      assert.deepEqual(got, { bars: 1, active }, screen);
    }
  });

  test('each library visit builds at once, loads the configuration once in its own init, then brings the cards up to date; the update check 2 s later', async () => {
    const t = await h.open({ boot: false, clock: true });
    // First visit: the screen's own script defines init_main and its helpers.
    await t.eval(() => {
      loadConfig = async () => {};
      checkLauncherUpdate = () => {};
    });
    await t.navigate('main');
    await t.pauseClock();
    await t.page.clock.runFor(2000);
    await t.eval(() => {
      window._log = [];
      loadConfig = () => {
        window._log.push('loadConfig');
        return new Promise((resolve) => setTimeout(() => {
          window._log.push('config loaded');
          resolve();
        }, 500));
      };
      checkLauncherUpdate = () => window._log.push('checkLauncherUpdate');
      const build = _buildCarousel;
      _buildCarousel = () => {
        window._log.push('build');
        build();
      };
      const update = _carouselCatalogueReplaced;
      _carouselCatalogueReplaced = (old) => {
        window._log.push('update');
        update(old);
      };
      window._nav = navigate('main');
    });
    // The library opens at once: no fade of the old screen to wait for.
    await t.eval(() => window._nav);
    // The router does not wait for the screen's data, nor does the first paint.
    assert.deepEqual(await t.eval(() => window._log), ['build', 'loadConfig']);
    await t.page.clock.runFor(499);
    assert.deepEqual(await t.eval(() => window._log), ['build', 'loadConfig']);
    await t.page.clock.runFor(1);
    await t.page.waitForFunction(() => window._log.length === 4);
    assert.deepEqual(await t.eval(() => window._log), ['build', 'loadConfig', 'config loaded', 'update']);
    await t.page.clock.runFor(1999);
    assert.equal((await t.eval(() => window._log)).length, 4);
    await t.page.clock.runFor(1);
    assert.deepEqual(await t.eval(() => window._log), ['build', 'loadConfig', 'config loaded', 'update', 'checkLauncherUpdate']);
  });

  test('one maintenance check and one configuration request per library visit', async () => {
    const t = await h.open({ bridge: {}, boot: false, backend: { 'GET /config': { json: { games: [{ id: 1, title: 'A' }] } } } });
    for (const visit of [1, 2]) {
      await t.navigate('main');
      // The caption shows the catalogue the page holds at once: the visit's own
      // request is waited for.
      await until(() => t.backend.requestsTo('/config').length >= visit, { what: `the configuration request of visit ${visit}` });
      await t.page.waitForFunction(() => document.getElementById('game-title')?.textContent === 'A');
      assert.deepEqual([t.backend.requestsTo('/maintenance').length, t.backend.requestsTo('/config').length], [visit, visit]);
    }
  });

  test('title bar: five buttons with tooltips, connection status, a click navigates', async () => {
    const t = await h.open({ boot: false });
    const bar = (connected) =>
      t.eval((c) => {
        serverConnected = c;
        const div = document.createElement('div');
        div.innerHTML = titlebarHTML('news');
        const status = div.querySelector('.server-status');
        return {
          buttons: Array.from(div.querySelectorAll('.titlebar-icons .icon-btn')).map((b) => [b.id, b.title, b.classList.contains('active'), !!b.querySelector('svg[viewBox="0 0 24 24"]')]),
          logo: div.querySelector('.titlebar-left .titlebar-logo').textContent,
          status: status.textContent,
          colour: status.style.color,
          drag: div.querySelectorAll('[data-drag-region]').length,
          windowButtons: div.querySelectorAll('button').length,
          downloads: !!div.querySelector('.titlebar-right > .icon-btn#downloads'),
        };
      }, connected);
    const on = await bar(true);
    assert.deepEqual(on.buttons, [
      ['main', 'Главная', false, true],
      ['news', 'Новости', true, true],
      ['friends', 'Друзья', false, true],
      ['notifications', 'Уведомления', false, true],
      ['profile', 'Профиль', false, true],
    ]);
    assert.equal(on.logo, 'Orv Launcher');
    assert.equal(on.status, '● Подключено');
    assert.equal(on.colour, 'rgb(34, 197, 94)');
    assert.equal(on.drag, 3);
    // The five screen buttons and the downloads button (downloads.test.mjs), no other.
    assert.equal(on.windowButtons, 6);
    assert.equal(on.downloads, true);
    const off = await bar(false);
    assert.equal(off.status, '● Не подключено');
    assert.equal(off.colour, 'rgb(242, 107, 107)');

    await t.navigate('profile');
    await t.page.click('#screen-container #friends');
    await t.page.waitForFunction(() => currentScreen === 'friends');
    assert.equal(await t.eval(() => document.querySelector('#screen-container .icon-btn.active').id), 'friends');
  });

  test('a missing template logs an error and keeps the current screen', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    await t.eval(() => {
      document.querySelector('.screen-wrap').dataset.keep = '1';
    });
    await t.navigate('no-such-screen');
    const errors = t.console.filter((m) => m.type === 'error').map((m) => m.text);
    assert.ok(errors.some((e) => e.startsWith('Screen template not found:') && e.includes('no-such-screen')), errors.join('\n'));
    const state = await t.eval(async () => ({
      animations: await Promise.all(document.querySelector('.screen-wrap').getAnimations().map((a) => a.finished)),
      screen: currentScreen,
      keep: document.querySelector('.screen-wrap').dataset.keep,
      opacity: getComputedStyle(document.querySelector('.screen-wrap')).opacity,
    }));
    delete state.animations;
    assert.deepEqual(state, { screen: 'auth', keep: '1', opacity: '1' });
  });

  test('a screen\'s mark-up never runs its script again', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    await t.navigate('register');
    await t.navigate('auth');
    const scripts = await t.eval(() => document.querySelectorAll('#screen-container script').length);
    assert.equal(scripts, 0);
  });
});

describe('unread notifications badge', () => {
  test('badge shows nothing for 0 or unknown, the count up to 9, then "9+"', async () => {
    const t = await h.open({ boot: false });
    const cases = [[undefined, null], [0, null], [1, '1'], [9, '9'], [10, '9+'], [42, '9+']];
    for (const [count, badge] of cases) {
      const got = await t.eval((c) => {
        if (c === undefined) delete window._unreadNotifications;
        else window._unreadNotifications = c;
        const div = document.createElement('div');
        div.innerHTML = titlebarHTML('');
        const b = div.querySelector('.badge');
        return { badge: b ? b.textContent : null, inBell: !b || b.parentElement.id === 'notifications' };
      }, count);
      assert.deepEqual(got, { badge, inBell: true }, `count ${count}`);
    }
  });

  test('signed out: navigation sends no request', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    await t.navigate('profile');
    assert.deepEqual(t.backend.requestsTo('/notifications'), []);
    assert.equal(await unreadCount(t), undefined);
  });

  test('signed in: one Bearer request per navigation sets the count of unread entries', async () => {
    const t = await h.open({
      boot: false,
      backend: {
        'GET /notifications': {
          json: {
            notifications: [
              { id: 1, read: false },
              { id: 2 },
              { id: 3, read: true },
              { id: 4, read: false },
              ...Array.from({ length: 8 }, (_, i) => ({ id: 10 + i, read: false })),
            ],
          },
        },
      },
    });
    await signIn(t);
    await t.navigate('profile');
    // The badge of the title bar already shown follows the answer.
    await t.page.waitForFunction(() => document.querySelector('#notifications .badge')?.textContent === '9+');
    const reqs = t.backend.requestsTo('/notifications', 'GET');
    assert.equal(reqs.length, 1);
    assert.equal(reqs[0].headers.authorization, 'Bearer tok-1');
    assert.equal(await unreadCount(t), 11);
  });

  test('a reply without a notifications array counts as none', async () => {
    const t = await h.open({ boot: false, backend: { '/notifications': { json: {} } } });
    await t.eval(() => {
      window._unreadNotifications = 5;
    });
    await signIn(t);
    await t.navigate('profile');
    await t.page.waitForFunction(() => window._unreadNotifications === 0);
    assert.equal(await t.eval(() => document.querySelector('#notifications .badge')), null);
  });

  test('a failing request keeps the old count', async () => {
    const failures = [
      ['failure status', { status: 500, json: { notifications: [] } }],
      ['not JSON', malformed()],
      ['no reply', abort()],
    ];
    const t = await h.open({ boot: false });
    await signIn(t);
    for (const [name, reply] of failures) {
      t.backend.on('/notifications', reply);
      await t.eval(() => {
        window._unreadNotifications = 3;
      });
      const before = t.backend.requestsTo('/notifications').length;
      await t.eval(() => _refreshUnreadCount());
      assert.equal(t.backend.requestsTo('/notifications').length, before + 1, name);
      assert.equal(await unreadCount(t), 3, name);
    }
  });

  test('navigation never waits for the count: a silent backend, the badge follows when it answers', async () => {
    const answer = pending();
    const t = await h.open({ boot: false, backend: { 'GET /notifications': answer } });
    await signIn(t);
    await t.navigate('friends');
    await t.navigate('notifications');
    assert.equal(await t.eval(() => currentScreen), 'notifications');
    assert.equal(await unreadCount(t), undefined);
    answer.resolve({ json: { notifications: [{ id: 1, read: false }, { id: 2, read: false }] } });
    await t.page.waitForFunction(() => document.querySelector('.titlebar #notifications .badge')?.textContent === '2');
    assert.equal(await unreadCount(t), 2);
  });

  test('the count request is given up after 4000 ms and keeps the count', async () => {
    const answer = pending();
    const t = await h.open({ boot: false, clock: true, backend: { 'GET /notifications': answer } });
    await t.pauseClock();
    await signIn(t);
    await t.eval(() => {
      window._unreadNotifications = 3;
      window._count = _refreshUnreadCount();
    });
    await answer.until(1);
    await t.page.clock.runFor(3999);
    assert.equal(await t.eval(() => Promise.race([window._count.then(() => 'over'), Promise.resolve('waiting')])), 'waiting');
    await t.page.clock.runFor(1);
    await t.eval(() => window._count);
    assert.equal(await unreadCount(t), 3);
    answer.resolve({ json: { notifications: [{ id: 1, read: false }] } });
  });

  test('a pending ping_server holds back no screen change', async () => {
    const ping = pending();
    const t = await h.open({ boot: false, bridge: { ping_server: ping } });
    await t.navigate('auth');
    await t.eval(() => {
      checkServer();
    });
    await ping.until(1);
    await t.navigate('news');
    await t.navigate('register');
    assert.equal(await t.eval(() => currentScreen), 'register');
    ping.resolve(true);
  });
});

describe('sign-in form state', () => {
  test('login and register fields come back after another screen, not after a reload', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    await t.page.fill('#a-login', 'ann@gmail.com');
    await t.page.fill('#a-pass', 'secret123');
    await t.navigate('register');
    await t.page.fill('#r-name', 'ann_1');
    await t.page.fill('#r-pass', 'password1');
    await t.page.fill('#r-email', 'ann@yandex.ru');
    await t.navigate('auth');
    assert.equal(await t.page.inputValue('#a-login'), 'ann@gmail.com');
    assert.equal(await t.page.inputValue('#a-pass'), 'secret123');
    await t.navigate('profile');
    await t.navigate('register');
    assert.equal(await t.page.inputValue('#r-name'), 'ann_1');
    assert.equal(await t.page.inputValue('#r-pass'), 'password1');
    assert.equal(await t.page.inputValue('#r-email'), 'ann@yandex.ru');

    await t.page.reload();
    await t.navigate('auth');
    assert.equal(await t.page.inputValue('#a-login'), '');
    assert.equal(await t.page.inputValue('#a-pass'), '');
    await t.navigate('register');
    assert.equal(await t.page.inputValue('#r-name'), '');
  });

  test('four restored code digits show in the boxes without input events or the confirm button', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('code');
    const boxes = t.page.locator('#screen-container .cbox');
    for (let i = 0; i < 4; i++) await boxes.nth(i).fill(String(i + 1));
    await t.navigate('auth');
    await t.eval(() => {
      window._inputEvents = 0;
      document.addEventListener('input', () => window._inputEvents++, true);
      document.addEventListener('change', () => window._inputEvents++, true);
    });
    await t.navigate('code');
    const got = await t.eval(() => ({
      digits: Array.from(document.querySelectorAll('#screen-container .cbox')).map((b) => b.value),
      ok: document.querySelectorAll('#screen-container .cbox.ok').length,
      confirmShown: getComputedStyle(document.getElementById('btn-confirm')).display !== 'none',
      events: window._inputEvents,
    }));
    assert.deepEqual(got, { digits: ['1', '2', '3', '4'], ok: 0, confirmShown: false, events: 0 });
  });
});

// The page once its first screen is built. The start-up screen leads on by itself
// within seconds, so it is known to have come first by its having run, not by its
// still being shown.
async function startedPage() {
  const t = await h.open();
  await t.page.waitForFunction(() => currentScreen !== '');
  assert.ok(await t.eval(() => _splashRun >= 1), 'the start-up screen came first');
  return t;
}

describe('start-up', () => {
  test('shows the splash screen; F12 toggles and Escape closes the developer panel', async () => {
    const t = await startedPage();
    await t.eval(() => {
      window._kz = [];
      toggleKZ = () => window._kz.push('toggle');
      closeKZ = () => window._kz.push('close');
      window._f12Prevented = null;
      window.addEventListener('keydown', (e) => {
        if (e.key === 'F12') setTimeout(() => (window._f12Prevented = e.defaultPrevented));
      });
    });
    await t.page.keyboard.press('F12');
    await t.page.keyboard.press('Escape');
    assert.deepEqual(await t.eval(() => window._kz), ['toggle', 'close']);
    await t.page.waitForFunction(() => window._f12Prevented !== null);
    assert.equal(await t.eval(() => window._f12Prevented), true);
  });

  test('the context menu is suppressed', async () => {
    const t = await startedPage();
    const prevented = await t.eval(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true);
  });
});
