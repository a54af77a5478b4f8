// Friends screen and profile view: list, search, requests, removal, local chat.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, abort } from './lib/harness.mjs';

const h = usePageHarness();

const ME = { username: 'me', token: 'tok-me', id: 100001 };
const FRIENDS = [
  { id: 123456, username: 'alice', displayName: 'Alice W', color: '#ff0000', online: true },
  { id: 654321, username: 'bob12', online: false },
  { id: 777000, username: 'carol', displayName: 'Car ol', color: '#00ff00', online: false },
];

async function openFriends(options = {}) {
  const t = await h.open({
    boot: false,
    bridge: options.bridge ?? {},
    confirm: options.confirm,
    backend: { 'GET /friends': { json: { friends: options.friends ?? FRIENDS } }, ...(options.backend || {}) },
  });
  await t.eval((u) => {
    currentUser = u;
  }, options.user === undefined ? ME : options.user);
  await t.navigate(options.screen || 'friends');
  if ((options.screen || 'friends') === 'friends' && options.user !== null) {
    await t.page.waitForFunction(() => document.querySelector('#fl-list').children.length > 0);
  }
  return t;
}

const rowNames = (t) =>
  t.eval(() => [...document.querySelectorAll('#fl-list .fl-name')].map((e) => e.textContent));
const listText = (t) => t.eval(() => document.getElementById('fl-list').textContent);
const errText = (t) => t.eval(() => document.getElementById('add-friend-err').textContent);
const lastToast = async (t) => {
  const shown = await t.toasts();
  return shown.length ? shown.at(-1)[0] : null;
};

describe('list and search', () => {
  test('guests see the register prompt and nothing is requested', async () => {
    const t = await openFriends({ user: null });
    assert.equal(await t.eval(() => document.getElementById('fr-guest').classList.contains('hidden')), false);
    assert.equal(await t.eval(() => document.getElementById('fr-logged').classList.contains('hidden')), true);
    assert.match(await t.eval(() => document.getElementById('fr-guest').textContent), /Зарегистрируйтесь[\s\S]*чтобы увидеть друзей/);
    assert.deepEqual(t.backend.requestsTo('/friends'), []);
  });

  test('rows show shown name and presence; Bearer header sent; list cached', async () => {
    const t = await openFriends();
    assert.deepEqual(await rowNames(t), ['Alice W', 'bob12', 'Car ol']);
    const presence = await t.eval(() => [...document.querySelectorAll('.fl-presence')].map((e) => e.textContent));
    assert.deepEqual(presence, ['● В сети', 'Не в сети', 'Не в сети']);
    assert.equal(t.backend.requestsTo('/friends')[0].headers.authorization, 'Bearer tok-me');
    assert.equal(await t.eval(() => window._cachedFriends.length), 3);
    // No colour given: nothing behind the avatar.
    const colours = await t.eval(() => [...document.querySelectorAll('.fl-avatar')].map((e) => e.style.backgroundColor));
    assert.deepEqual(colours, ['rgb(255, 0, 0)', '', 'rgb(0, 255, 0)']);
  });

  const filterCases = [
    { query: '#12', expect: ['Alice W', 'bob12'] }, // id contains 12, name contains 12
    { query: 'ALI', expect: ['Alice W'] },
    { query: ' ol', expect: ['Car ol'] }, // leading space is kept for matching
    { query: '   ', expect: ['Alice W', 'bob12', 'Car ol'] },
    { query: '7770', expect: ['Car ol'] },
    { query: 'zzz', expect: [] },
  ];
  test('search table', async () => {
    const t = await openFriends();
    for (const c of filterCases) {
      await t.eval((q) => _filterFriends(q), c.query);
      const names = await rowNames(t);
      assert.deepEqual(names, c.expect, `query ${JSON.stringify(c.query)}`);
      if (c.expect.length === 0) assert.equal(await listText(t), 'Нет друзей');
    }
  });

  test('a failed reload keeps the previous list; a new visit clears search and selection', async () => {
    const t = await openFriends();
    await t.page.fill('#fr-search', 'bob');
    await t.page.click('.fl-row');
    t.backend.on('GET /friends', { status: 500, json: { error: 'down' } });
    await t.navigate('friends');
    await t.page.waitForFunction(() => document.querySelectorAll('#fl-list .fl-row').length === 3);
    assert.equal(await t.eval(() => document.getElementById('fr-search').value), '');
    assert.equal(await t.eval(() => document.querySelectorAll('.fl-row.active').length), 0);
    assert.equal(await t.eval(() => document.getElementById('chat-header').textContent), 'Выберите друга');
  });
});

describe('chat', () => {
  test('messages are local, kept across visits, text never mark-up', async () => {
    const t = await openFriends();
    await t.page.click('.fl-row >> nth=1');
    assert.match(await t.eval(() => document.getElementById('chat-header').textContent), /bob12.*Не в сети/);
    assert.equal(await t.eval(() => document.getElementById('chat-msgs').textContent), '💬 Напишите первым!');
    await t.page.fill('#chat-in', '   ');
    await t.page.press('#chat-in', 'Enter');
    assert.equal(await t.eval(() => document.querySelectorAll('.chat-bubble').length), 0);
    await t.page.fill('#chat-in', '  <b>hi</b>  ');
    await t.page.press('#chat-in', 'Enter');
    await t.page.fill('#chat-in', 'second');
    await t.page.click('.chat-send');
    const bubbles = () => t.eval(() => [...document.querySelectorAll('.chat-bubble.me')].map((b) => b.textContent));
    assert.deepEqual(await bubbles(), ['<b>hi</b>', 'second']);
    assert.equal(await t.eval(() => document.querySelectorAll('.chat-bubble b').length), 0);
    assert.equal(await t.eval(() => document.getElementById('chat-in').value), '');
    const before = t.backend.requests.length;

    await t.navigate('news');
    await t.navigate('friends');
    await t.page.waitForFunction(() => document.querySelectorAll('.fl-row').length === 3);
    await t.page.click('.fl-row >> nth=1');
    assert.deepEqual(await bubbles(), ['<b>hi</b>', 'second']);
    // Nothing about the chat went to the backend.
    assert.ok(t.backend.requests.slice(before).every((r) => !/chat|message/i.test(r.path)));
  });
});

describe('add friend', () => {
  const checks = [
    { input: '   ', err: 'Введите имя пользователя или #ID' },
    { input: 'me', err: 'Нельзя добавить себя' },
    { input: 'alice', err: 'Уже в друзьях' },
    { input: '#654321', err: 'Уже в друзьях' },
  ];
  test('local checks stop before sending', async () => {
    const t = await openFriends();
    await t.eval(() => openAddFriend());
    for (const c of checks) {
      await t.page.fill('#add-friend-input', c.input);
      await t.page.press('#add-friend-input', 'Enter');
      assert.equal(await errText(t), c.err, c.input);
    }
    assert.deepEqual(t.backend.requestsTo('/friends/request'), []);
  });

  const sends = [
    { input: 'Alice', body: { toUsername: 'Alice' } }, // names compare case-sensitively
    { input: '#', body: { toId: '' } },
    { input: ' #100001 ', body: { toId: '100001' } }, // ids are not compared with the own id
  ];
  test('requests sent by name and by id', async () => {
    const t = await openFriends({ backend: { 'POST /friends/request': { json: { ok: true } } } });
    for (const s of sends) {
      await t.eval(() => openAddFriend());
      await t.page.fill('#add-friend-input', s.input);
      await t.eval(() => confirmAddFriend());
      await t.page.waitForFunction(() => document.getElementById('modal-add-friend').classList.contains('hidden'));
    }
    const bodies = t.backend.requestsTo('/friends/request', 'POST').map((r) => JSON.parse(r.body));
    assert.deepEqual(bodies, sends.map((s) => s.body));
    const req = t.backend.requestsTo('/friends/request', 'POST')[0];
    assert.equal(req.headers.authorization, 'Bearer tok-me');
    assert.equal(req.headers['content-type'], 'application/json');
    assert.equal(await lastToast(t), 'Заявка отправлена!');
  });

  test('refusal shows the error field or "Ошибка"; offline shows a toast; dialog stays', async () => {
    const t = await openFriends({ backend: { 'POST /friends/request': { status: 400, json: { error: 'Пользователь не найден' } } } });
    await t.eval(() => openAddFriend());
    await t.page.fill('#add-friend-input', 'nobody');
    await t.eval(() => confirmAddFriend());
    assert.equal(await errText(t), 'Пользователь не найден');

    t.backend.on('POST /friends/request', { status: 409, json: {} });
    await t.eval(() => confirmAddFriend());
    assert.equal(await errText(t), 'Ошибка');

    t.backend.on('POST /friends/request', abort());
    await t.eval(() => confirmAddFriend());
    assert.equal(await lastToast(t), 'Офлайн — заявка не отправлена');
    assert.equal(await t.eval(() => document.getElementById('modal-add-friend').classList.contains('hidden')), false);
  });
});

describe('remove friend', () => {
  test('the ✕ asks without selecting the row; cancel keeps everything and sends nothing', async () => {
    const t = await openFriends({ bridge: {}, confirm: false });
    await t.eval(() => {
      const ask = _askConfirm;
      window._answers = [];
      _askConfirm = async (text) => {
        const answer = await ask(text);
        window._answers.push(answer);
        return answer;
      };
    });
    await t.page.hover('.fl-row >> nth=0');
    await t.page.click('.fl-row >> nth=0 >> .fl-remove');
    await t.page.waitForFunction(() => window._answers.length === 1);
    assert.deepEqual(t.bridge.confirms, ['Удалить alice из друзей?']);
    assert.equal(await t.eval(() => document.querySelectorAll('.fl-row.active').length), 0);
    // Handled to its end: nothing was sent and nobody left the list.
    await t.eval(() => removeFriend(_friends[0]));
    assert.equal((await rowNames(t)).length, 3);
    assert.deepEqual(t.backend.requestsTo('/friends/remove'), []);
  });

  test('removing the open chat friend restores the placeholders', async () => {
    const t = await openFriends({ bridge: {}, confirm: true, backend: { 'POST /friends/remove': { json: { ok: true } } } });
    await t.page.click('.fl-row >> nth=0');
    assert.equal(await t.eval(() => document.querySelectorAll('.fl-row.active').length), 1);
    await t.page.hover('.fl-row >> nth=0');
    await t.page.click('.fl-row >> nth=0 >> .fl-remove');
    await t.page.waitForFunction(() => document.querySelectorAll('.fl-row').length === 2);
    assert.deepEqual(await rowNames(t), ['bob12', 'Car ol']);
    assert.equal(await t.eval(() => document.getElementById('chat-header').textContent), 'Выберите друга');
    assert.equal(await t.eval(() => document.getElementById('chat-msgs').textContent), 'Выберите друга для чата');
    assert.deepEqual(await t.eval(() => window._cachedFriends.map((f) => f.username)), ['bob12', 'carol']);
    assert.equal(await lastToast(t), 'alice удалён из друзей');
    const [req] = t.backend.requestsTo('/friends/remove');
    assert.deepEqual(JSON.parse(req.body), { friendUsername: 'alice' });
    assert.equal(req.headers.authorization, 'Bearer tok-me');
  });

  test('a refused or unsent removal shows an error and keeps the friend', async () => {
    const cases = [
      ['refused with a reason', { status: 404, json: { error: 'Не в друзьях' } }, ['Не в друзьях', 'error']],
      ['refused without one', { status: 500, body: 'oops', contentType: 'text/plain' }, ['Не удалось удалить alice из друзей', 'error']],
      ['no reply', abort(), ['Офлайн — alice не удалён из друзей', 'error']],
    ];
    const t = await openFriends({ bridge: {}, confirm: true });
    await t.page.click('.fl-row >> nth=0');
    for (const [name, reply, toast] of cases) {
      t.backend.on('POST /friends/remove', reply);
      await t.forgetToasts();
      await t.eval(() => removeFriend(_friends[0]));
      assert.deepEqual(await t.toasts(), [toast], name);
      assert.deepEqual(await rowNames(t), ['Alice W', 'bob12', 'Car ol'], name);
      assert.deepEqual(await t.eval(() => window._cachedFriends.map((f) => f.username)), ['alice', 'bob12', 'carol'], name);
      assert.match(await t.eval(() => document.getElementById('chat-header').textContent), /Alice W/, name);
    }
  });
});

describe('profile view', () => {
  test('a friend gets "Написать сообщение", which opens the chat even if the friend left the list', async () => {
    const t = await openFriends();
    // The fresh list no longer holds alice.
    t.backend.on('GET /friends', { json: { friends: FRIENDS.slice(1) } });
    await t.navigate('view-profile', { id: 123456, username: 'alice', online: true });
    const card = await t.eval(() => ({
      text: document.getElementById('vp-content').textContent,
      colour: document.querySelector('.vp-avatar').style.backgroundColor,
    }));
    assert.match(card.text, /alice@alice● В сетиНаписать сообщениеНазад/);
    assert.equal(card.colour, 'rgb(124, 58, 237)'); // "#7c3aed" when no colour
    await t.page.click('#vp-msg-btn');
    await t.page.waitForFunction(() => currentScreen === 'friends' && document.querySelectorAll('.fl-row').length === 2);
    await t.page.waitForFunction(() => /alice/.test(document.getElementById('chat-header').textContent));
    assert.equal(await t.eval(() => window._pendingChatFriend), null);
  });

  test('someone not in the cached list gets only "Назад"; values shown as text', async () => {
    const t = await openFriends({ user: null, screen: 'profile' });
    await t.eval(() => {
      window._cachedFriends = [{ id: 1, username: 'x' }];
    });
    await t.navigate('view-profile', { id: 2, username: '<i>z</i>', displayName: '<b>Z</b>' });
    assert.equal(await t.eval(() => document.getElementById('vp-msg-btn')), null);
    assert.equal(await t.eval(() => document.querySelector('#vp-content b, #vp-content i')), null);
    assert.match(await t.eval(() => document.getElementById('vp-content').textContent), /<b>Z<\/b>@<i>z<\/i>Не в сетиНазад/);
    await t.page.click('text=Назад');
    await t.page.waitForFunction(() => currentScreen === 'profile');
  });
});
