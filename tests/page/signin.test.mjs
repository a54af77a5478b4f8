// Sign-in: the auth, register and code screens and the session record.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, abort, pending, until } from './lib/harness.mjs';

const h = usePageHarness();

const NO_SERVER = 'Нет доступа к серверу. Проверьте подключение';
const SYSTEM_FAILURE = 'Сбой в системе. Попробуйте позже';

async function fill(t, values) {
  for (const [id, value] of Object.entries(values)) await t.page.fill('#' + id, value);
}

const text = (t, id) => t.eval((i) => document.getElementById(i).textContent, id);

describe('auth screen', () => {
  const refused = [
    { login: '', pass: '', msg: 'Заполните все поля' },
    { login: 'ann', pass: '', msg: 'Заполните все поля' },
    { login: '   ', pass: 'password1', msg: 'Заполните все поля' },
    { login: 'ann', pass: 'pass123', msg: 'Пароль минимум 8 символов' },
  ];
  test('every refusal shows its message and sends nothing', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    for (const c of refused) {
      await fill(t, { 'a-login': c.login, 'a-pass': c.pass });
      await t.page.click('text=Далее');
      assert.equal(await text(t, 'a-err'), c.msg, JSON.stringify(c));
    }
    assert.equal(t.backend.requestsTo('/auth/login').length, 0);
  });

  const replies = [
    { name: 'failure with error', reply: { status: 401, json: { error: 'Пользователь не найден' } }, msg: 'Пользователь не найден' },
    { name: 'failure without error', reply: { status: 401, json: {} }, msg: 'Неверные данные' },
    { name: 'failure that is not JSON', reply: { status: 502, body: '<h1>Bad gateway</h1>', contentType: 'text/html' }, msg: SYSTEM_FAILURE },
    { name: 'no reply', reply: abort(), msg: NO_SERVER },
  ];
  test('login failures show the reply\'s error, else their fixed message', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    await fill(t, { 'a-login': 'ann', 'a-pass': 'pass1234' });
    for (const c of replies) {
      t.backend.on('POST /auth/login', c.reply);
      await t.eval(() => (document.getElementById('a-err').textContent = ''));
      await t.page.click('text=Далее');
      await t.page.waitForFunction((m) => document.getElementById('a-err').textContent === m, c.msg);
      assert.equal(await t.eval(() => currentScreen), 'auth', c.name);
    }
  });

  test('Enter in the password sends the trimmed login and the untrimmed password, then shows the code screen', async () => {
    const reply = { tempToken: 'tmp-1', username: 'ann', email: 'ann@gmail.com' };
    const t = await h.open({ boot: false, backend: { 'POST /auth/login': { json: reply } } });
    await t.navigate('auth');
    await fill(t, { 'a-login': '  ann  ', 'a-pass': ' pass1234' });
    await t.page.press('#a-pass', 'Enter');
    await t.page.waitForFunction(() => currentScreen === 'code');
    const [req] = t.backend.requestsTo('/auth/login', 'POST');
    assert.deepEqual(JSON.parse(req.body), { login: 'ann', password: ' pass1234' });
    assert.equal(req.headers['content-type'], 'application/json');
    assert.deepEqual(await t.eval(() => [window._pendingAuth, window._codeMode]), [reply, 'login']);
  });
});

describe('register screen', () => {
  const refused = [
    { name: '', pass: 'password1', email: 'a@gmail.com', msg: 'Заполните все поля' },
    { name: 'ann', pass: 'password1', email: '   ', msg: 'Заполните все поля' },
    { name: 'анна', pass: 'password1', email: 'a@gmail.com', msg: 'Только латиница, цифры, _' },
    { name: 'abcdefghijk', pass: 'password1', email: 'a@gmail.com', msg: 'Только латиница, цифры, _' },
    { name: 'ann', pass: 'pass123', email: 'a@gmail.com', msg: 'Пароль минимум 8 символов' },
    { name: 'ann', pass: 'p'.repeat(21), email: 'a@gmail.com', msg: 'Пароль максимум 20 символов' },
    { name: 'ann', pass: 'password1', email: 'a@GMAIL.COM', msg: 'Только Gmail или Yandex почта' },
    { name: 'ann', pass: 'password1', email: 'a@mail.ru', msg: 'Только Gmail или Yandex почта' },
    { name: 'ann', pass: 'password1', email: 'a@gmail.com.evil.io', msg: 'Только Gmail или Yandex почта' },
  ];
  test('every refusal shows its message, in order, and sends nothing', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('register');
    for (const c of refused) {
      // Set directly: the fields' own filters would stop some of these values.
      await t.eval((v) => {
        document.getElementById('r-name').value = v.name;
        document.getElementById('r-pass').value = v.pass;
        document.getElementById('r-email').value = v.email;
      }, c);
      await t.page.click('text=Далее');
      assert.equal(await text(t, 'r-err'), c.msg, JSON.stringify(c));
    }
    assert.equal(t.backend.requestsTo('/auth/register').length, 0);
  });

  test('the name field takes at most 10 Latin letters, digits and _; the password at most 20', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('register');
    await t.page.locator('#r-name').pressSequentially('Ab_1-Й 2345678');
    await t.page.locator('#r-pass').pressSequentially('x'.repeat(25));
    assert.deepEqual(await t.eval(() => [document.getElementById('r-name').value, document.getElementById('r-pass').value.length]), [
      'Ab_1234567', 20,
    ]);
  });

  test('an address at each allowed domain is sent, and success leads to the code screen', async () => {
    const t = await h.open({ boot: false, backend: { 'POST /auth/register': { json: { tempToken: 'tmp-2', extra: 1 } } } });
    for (const domain of ['gmail.com', 'yandex.ru', 'yandex.com', 'ya.ru']) {
      await t.navigate('register');
      await fill(t, { 'r-name': 'ann_1', 'r-pass': 'password1', 'r-email': ` ann@${domain} ` });
      await t.page.click('text=Далее');
      await t.page.waitForFunction(() => currentScreen === 'code');
      const req = t.backend.requestsTo('/auth/register', 'POST').at(-1);
      assert.deepEqual(JSON.parse(req.body), { username: 'ann_1', password: 'password1', email: `ann@${domain}` });
      assert.deepEqual(await t.eval(() => [window._pendingAuth, window._codeMode]), [
        { username: 'ann_1', email: `ann@${domain}`, tempToken: 'tmp-2' },
        'register',
      ]);
    }
  });

  const replies = [
    { reply: { status: 409, json: { error: 'Имя занято' } }, msg: 'Имя занято' },
    { reply: { status: 400, json: {} }, msg: 'Ошибка регистрации' },
    { reply: { status: 500, body: 'oops', contentType: 'text/plain' }, msg: SYSTEM_FAILURE },
    { reply: abort(), msg: NO_SERVER },
  ];
  test('registration failures show the reply\'s error, else their fixed message', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('register');
    await fill(t, { 'r-name': 'ann', 'r-pass': 'password1', 'r-email': 'ann@ya.ru' });
    for (const c of replies) {
      t.backend.on('POST /auth/register', c.reply);
      await t.eval(() => (document.getElementById('r-err').textContent = ''));
      await t.page.click('text=Далее');
      await t.page.waitForFunction((m) => document.getElementById('r-err').textContent === m, c.msg);
    }
  });
});

describe('code screen', () => {
  async function openCode(options = {}) {
    const t = await h.open({ bridge: {}, boot: false, ...options });
    await t.navigate('code');
    return t;
  }

  const boxes = (t) =>
    t.eval(() => {
      const list = Array.from(document.querySelectorAll('.cbox'));
      return {
        values: list.map((b) => b.value),
        ok: list.map((b) => b.classList.contains('ok')),
        focus: list.indexOf(document.activeElement),
        button: !document.getElementById('btn-confirm').classList.contains('hidden'),
      };
    });

  const paste = (t, index, data) =>
    t.eval(
      ([i, d]) => {
        const dt = new DataTransfer();
        dt.setData('text/plain', d);
        const box = document.querySelectorAll('.cbox')[i];
        box.focus();
        box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      },
      [index, data]
    );

  test('pasting 12a34 fills all four boxes, marks them and shows "Готово"', async () => {
    const t = await openCode();
    await paste(t, 0, '12a34');
    assert.deepEqual(await boxes(t), { values: ['1', '2', '3', '4'], ok: [true, true, true, true], focus: 3, button: true });
    assert.equal(await t.eval(() => window._verifiedCode), '1234');
  });

  test('pasting 12 fills two boxes and focuses the third', async () => {
    const t = await openCode();
    await paste(t, 0, '12');
    assert.deepEqual(await boxes(t), { values: ['1', '2', '', ''], ok: [false, false, false, false], focus: 2, button: false });
  });

  test('typing moves on, letters are dropped, Backspace in an empty box empties the one before', async () => {
    const t = await openCode();
    await t.page.focus('.cbox >> nth=0');
    await t.page.keyboard.type('1x2');
    assert.deepEqual((await boxes(t)).values, ['1', '2', '', '']);
    assert.equal((await boxes(t)).focus, 2);
    await t.page.keyboard.press('Backspace');
    assert.deepEqual(await boxes(t), { values: ['1', '', '', ''], ok: [false, false, false, false], focus: 1, button: false });
  });

  test('deleting a digit after four were entered removes the marks and hides "Готово"', async () => {
    const t = await openCode();
    await t.page.focus('.cbox >> nth=0');
    await t.page.keyboard.type('5678');
    assert.equal((await boxes(t)).button, true);
    await t.page.focus('.cbox >> nth=1');
    await t.page.keyboard.press('Backspace');
    assert.deepEqual(await boxes(t), { values: ['5', '', '7', '8'], ok: [false, false, false, false], focus: 1, button: false });
  });

  const pendingLogin = { tempToken: 'tmp-9', username: 'ann', email: 'ann@gmail.com' };
  async function confirmWith(reply, pending = pendingLogin) {
    const t = await openCode({ backend: { 'POST /auth/confirm': reply } });
    await t.eval((p) => {
      window._pendingAuth = p;
      window._codeMode = 'login';
    }, pending);
    await paste(t, 0, '4321');
    await t.page.click('#btn-confirm');
    return t;
  }

  test('confirmation with a user record signs in, keeps the token out of local storage and tells the host', async () => {
    const user = { username: 'ann', token: 'bearer-ann', id: 42, color: '#fff' };
    const t = await confirmWith({ json: { user } });
    await t.page.waitForFunction(() => currentScreen === 'profile');
    const [req] = t.backend.requestsTo('/auth/confirm', 'POST');
    assert.deepEqual(JSON.parse(req.body), { code: '4321', token: 'tmp-9', mode: 'login' });
    assert.deepEqual(await t.eval(() => currentUser), user);
    assert.deepEqual(JSON.parse(await t.eval(() => localStorage.getItem('vidadavevuz_user'))), {
      username: 'ann', id: 42, color: '#fff',
    });
    assert.deepEqual(t.bridge.invokes('set_auth'), [{ username: 'ann', token: 'bearer-ann' }]);
  });

  test('confirmation without a user record builds one from the pending sign-in', async () => {
    const t = await confirmWith({ json: { userId: 77 } });
    await t.page.waitForFunction(() => currentScreen === 'profile');
    assert.deepEqual(await t.eval(() => currentUser), { username: 'ann', email: 'ann@gmail.com', id: 77 });
    assert.deepEqual(t.bridge.invokes('set_auth'), [{ username: 'ann', token: '' }]);

    const t2 = await confirmWith({ json: {} });
    await t2.page.waitForFunction(() => currentScreen === 'profile');
    assert.match(String(await t2.eval(() => currentUser.id)), /^[1-9]\d{5}$/);
  });

  test('without a pending token the body has no token', async () => {
    const t = await confirmWith({ json: { userId: 1 } }, { username: 'ann', email: 'ann@gmail.com' });
    await t.page.waitForFunction(() => currentScreen === 'profile');
    assert.deepEqual(JSON.parse(t.backend.requestsTo('/auth/confirm')[0].body), { code: '4321', mode: 'login' });
  });

  const failures = [
    { reply: { status: 400, json: { error: 'Неверный код' } }, toast: 'Неверный код' },
    { reply: { status: 400, json: {} }, toast: 'Ошибка' },
    { reply: abort(), toast: NO_SERVER },
    { reply: { status: 200, body: 'not json' }, toast: NO_SERVER },
  ];
  test('a failed confirmation shows its toast and nobody is signed in', async () => {
    const t = await confirmWith(failures[0].reply);
    for (const c of failures) {
      t.backend.on('POST /auth/confirm', c.reply);
      await t.forgetToasts();
      await t.page.click('#btn-confirm');
      await until(async () => (await t.toasts()).some(([text, type]) => text === c.toast && type === 'error'), { what: c.toast });
      assert.deepEqual(await t.eval(() => [currentScreen, currentUser]), ['code', null]);
    }
    assert.deepEqual(t.bridge.invokes('set_auth'), []);
  });
});

describe('session record', () => {
  const KEY = 'vidadavevuz_user';
  const stored = { username: 'ann', id: 7, color: '#abc' };

  test('start-up shows the splash while the host reads the token, and nothing uses the session before it', async () => {
    const token = pending();
    const t = await h.open({
      bridge: { get_saved_token: token },
      storage: { [KEY]: JSON.stringify(stored) },
      backend: { 'GET /notifications': { json: { notifications: [] } } },
    });
    await t.page.waitForFunction(() => currentScreen === 'splash');
    await token.until(1);
    assert.equal(await t.eval(() => currentUser), null);
    assert.deepEqual(t.bridge.invokes('set_auth'), []);
    assert.deepEqual(t.backend.requestsTo('/notifications'), []);

    token.resolve('bearer-ann');
    await t.page.waitForFunction(() => currentUser !== null);
    assert.deepEqual(await t.eval(() => currentUser), { ...stored, token: 'bearer-ann' });
    assert.deepEqual(t.bridge.invokes('set_auth'), [{ username: 'ann', token: 'bearer-ann' }]);
    // The first authenticated request already carries the token.
    await until(() => t.backend.requestsTo('/notifications').length > 0, { what: 'the unread count request' });
    assert.equal(t.backend.requestsTo('/notifications')[0].headers.authorization, 'Bearer bearer-ann');
  });

  test('without a saved token the player is signed out and the dead record goes', async () => {
    const t = await h.open({ bridge: { get_saved_token: null }, storage: { [KEY]: JSON.stringify(stored) } });
    // The splash screen leads on once the session is restored: to sign-in.
    await t.page.waitForFunction(() => currentScreen === 'auth', null, { timeout: 30000 });
    assert.equal(await t.eval(() => currentUser), null);
    assert.equal(await t.eval((k) => localStorage.getItem(k), KEY), null);
    assert.deepEqual(t.bridge.invokes('set_auth'), []);
  });

  test('a record that still holds its token moves the token to the host', async () => {
    const t = await h.open({ bridge: { get_saved_token: null }, storage: { [KEY]: JSON.stringify({ ...stored, token: 'old-tok' }) } });
    await t.page.waitForFunction(() => currentScreen === 'profile', null, { timeout: 30000 });
    assert.deepEqual(await t.eval(() => currentUser), { ...stored, token: 'old-tok' });
    assert.deepEqual(t.bridge.invokes('set_auth'), [{ username: 'ann', token: 'old-tok' }]);
    assert.deepEqual(JSON.parse(await t.eval((k) => localStorage.getItem(k), KEY)), stored);
  });

  test('an unreadable record counts as none and stays', async () => {
    const t = await h.open({ bridge: {}, storage: { [KEY]: '{broken' } });
    await t.page.waitForFunction(() => currentScreen === 'auth', null, { timeout: 30000 });
    assert.equal(await t.eval(() => currentUser), null);
    assert.equal(await t.eval((k) => localStorage.getItem(k), KEY), '{broken');
    assert.deepEqual(t.bridge.invokes('get_saved_token'), []);
  });

  test('in a plain browser the whole record, token included, is kept in local storage', async () => {
    const t = await h.open({ boot: false });
    const user = { username: 'ann', token: 'tok', id: 1 };
    await t.eval((u) => saveSession(u), user);
    assert.deepEqual(JSON.parse(await t.eval((k) => localStorage.getItem(k), KEY)), user);
    await t.eval(() => {
      currentUser = null;
      return loadSession();
    });
    assert.deepEqual(await t.eval(() => currentUser), user);
  });

  test('sign-out forgets the record, tells the host and shows the profile as a guest', async () => {
    const t = await h.open({ bridge: { get_saved_token: 'bearer-ann' }, storage: { [KEY]: JSON.stringify(stored) }, boot: false });
    await t.eval(() => loadSession());
    await t.eval(() => logout());
    await t.page.waitForFunction(() => currentScreen === 'profile');
    assert.equal(await t.eval(() => currentUser), null);
    assert.equal(await t.eval((k) => localStorage.getItem(k), KEY), null);
    assert.equal(t.bridge.invokes('clear_auth').length, 1);
    assert.equal(await t.eval(() => getComputedStyle(document.getElementById('pg')).display), 'flex');
  });
});

describe('a session the backend no longer accepts (401)', () => {
  const KEY = 'vidadavevuz_user';
  const ANN = { username: 'ann', token: 'expired-tok', id: 7 };
  const EXPIRED = { status: 401, json: { error: 'Сессия недействительна' } };
  const FRIENDS = { json: { friends: [{ id: 5, username: 'bob', online: true }] } };
  const NOTES = { json: { notifications: [{ id: 9, type: 'friendRequest', from: 'eve', text: 'x', read: false }] } };

  // Each bearer request of the page, answered 401 while the others answer normally.
  const cases = [
    { name: 'the unread count of a screen change', route: 'GET /notifications', act: (t) => t.navigate('news') },
    { name: 'the notifications screen', route: 'GET /notifications', act: (t) => t.navigate('notifications') },
    { name: 'the friends screen', route: 'GET /friends', act: (t) => t.navigate('friends') },
    { name: 'the profile screen', route: 'GET /friends', act: (t) => t.navigate('profile') },
    {
      name: 'a friend request',
      route: 'POST /friends/request',
      act: async (t) => {
        await t.navigate('friends');
        await t.page.waitForSelector('.fl-row');
        await t.eval(() => {
          openAddFriend();
          document.getElementById('add-friend-input').value = 'zed';
          return confirmAddFriend();
        });
      },
    },
    {
      name: 'removing a friend',
      route: 'POST /friends/remove',
      act: async (t) => {
        await t.navigate('friends');
        await t.page.waitForSelector('.fl-row');
        await t.eval(() => removeFriend(_friends[0]));
      },
    },
    { name: 'accepting a request', route: 'POST /friends/accept', act: (t) => t.eval(() => acceptFriendRequest('eve', 9)), screen: 'notifications' },
    { name: 'rejecting a request', route: 'POST /friends/reject', act: (t) => t.eval(() => rejectFriendRequest('eve', 9)), screen: 'notifications' },
    { name: 'marking one read', route: 'POST /notifications/read', act: (t) => t.eval(() => markNotificationRead(9)), screen: 'notifications' },
  ];
  for (const c of cases) {
    test(`${c.name}: signed out, told once, and sent to sign in`, async () => {
      const t = await h.open({
        bridge: { get_saved_token: ANN.token },
        boot: false,
        confirm: true,
        storage: { [KEY]: JSON.stringify({ username: 'ann', id: 7 }) },
        backend: {
          'GET /notifications': NOTES,
          'GET /friends': FRIENDS,
          'POST /friends/request': { json: {} },
          'POST /friends/remove': { json: {} },
          'POST /friends/accept': { json: {} },
          'POST /friends/reject': { json: {} },
          'POST /notifications/read': { json: {} },
        },
      });
      await t.eval(() => loadSession());
      await t.navigate(c.screen || 'auth');
      // Settle the screen's own requests before the backend turns the token down.
      await t.page.waitForLoadState('networkidle');
      t.backend.on(c.route, EXPIRED);
      await c.act(t);
      await t.page.waitForFunction(() => currentScreen === 'auth' && currentUser === null);
      const [req] = t.backend.requestsTo(c.route.split(' ')[1], c.route.split(' ')[0]).slice(-1);
      assert.equal(req.headers.authorization, 'Bearer ' + ANN.token);
      assert.equal(await t.eval((k) => localStorage.getItem(k), KEY), null);
      assert.equal(t.bridge.invokes('clear_auth').length, 1);
      assert.deepEqual(await t.toasts(), [['Сессия истекла. Войдите снова', 'error']]);
    });
  }

  test('a late 401 for an earlier session\'s token leaves the new session alone', async () => {
    const late = { status: 401, json: {} };
    const t = await h.open({ bridge: {}, boot: false, backend: { 'GET /friends': FRIENDS } });
    await t.eval((u) => saveSession(u), ANN);
    await t.navigate('profile');
    t.backend.on('POST /friends/remove', () => new Promise((r) => setTimeout(() => r(late), 300)));
    await t.eval(() => {
      window._old = _backendRequest('/friends/remove', { method: 'POST', json: { friendUsername: 'bob' }, bearer: true }).catch((e) => e.status);
      saveSession({ username: 'ann', token: 'fresh-tok', id: 7 });
    });
    assert.equal(await t.eval(() => window._old), 401);
    assert.deepEqual(await t.eval(() => [currentUser.token, currentScreen]), ['fresh-tok', 'profile']);
    assert.deepEqual(t.bridge.invokes('clear_auth'), []);
  });

  test('on the start-up screen the session ends without leaving it early; the screen then leads to sign-in', async () => {
    const t = await h.open({
      bridge: { get_saved_token: ANN.token },
      storage: { [KEY]: JSON.stringify({ username: 'ann', id: 7 }) },
      backend: { 'GET /notifications': EXPIRED },
      // The start-up screen's own steps wait for the test to move the clock.
      clock: 'paused',
    });
    // The restored session's unread count meets a 401: the session ends.
    await until(() => t.bridge.invokes('clear_auth').length === 1, { what: 'the session to end' });
    assert.equal(await t.eval(() => currentUser), null);
    assert.deepEqual(await t.screens(), ['splash']);
    await until(async () => (await t.eval(() => currentScreen)) === 'auth' || (await t.page.clock.runFor(100), false), { what: 'sign-in' });
    assert.deepEqual(await t.screens(), ['splash', 'auth']);
    assert.equal(t.bridge.invokes('clear_auth').length, 1);
  });
});
