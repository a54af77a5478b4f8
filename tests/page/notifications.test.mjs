// Notifications screen: list, count pill, friend-request answers, unread badge count.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, abort, until } from './lib/harness.mjs';

const h = usePageHarness();

const ME = { username: 'me', token: 'tok-me', id: 1 };
const note = (id, extra = {}) => ({ id, type: 'system', text: 'n' + id, read: true, createdAt: '2026-03-04T05:06:07', ...extra });

async function openNotifications(list, backend = {}) {
  const t = await h.open({
    boot: false,
    backend: { 'GET /notifications': { json: { notifications: list } }, ...backend },
  });
  await t.eval((u) => {
    currentUser = u;
  }, ME);
  await t.navigate('notifications');
  await t.page.waitForFunction(() => document.getElementById('notif-list').children.length > 0);
  // Both the screen's list and the title bar's count have been asked for.
  await until(() => t.backend.requestsTo('/notifications', 'GET').length === 2, { what: 'both requests' });
  return t;
}

const countPill = (t) => t.eval(() => document.getElementById('notif-count').textContent);
const items = (t) =>
  t.eval(() =>
    [...document.querySelectorAll('.notif-item')].map((i) => ({
      unread: i.classList.contains('unread'),
      icon: i.querySelector('.notif-icon').textContent,
      title: i.querySelector('.notif-title').textContent,
      text: i.querySelector('.notif-text').textContent,
      time: i.querySelector('.notif-time').textContent,
      buttons: [...i.querySelectorAll('button')].map((b) => b.textContent),
    })),
  );
const lastToast = async (t) => {
  const shown = await t.toasts();
  return shown.length ? shown.at(-1)[0] : null;
};

describe('rendering', () => {
  test('count pill: 3 unread of 5 → "3 новых", 0 of 5 → "5"; unread count stored', async () => {
    const list = [note(1, { read: false }), note(2), note(3, { read: undefined }), note(4), note(5, { read: false })];
    const t = await openNotifications(list);
    assert.equal(await countPill(t), '3 новых');
    assert.equal(await t.eval(() => window._unreadNotifications), 3);
    assert.deepEqual((await items(t)).map((i) => i.unread), [true, false, true, false, true]);

    await t.eval((l) => renderNotifications(l), list.map((n) => ({ ...n, read: true })));
    assert.equal(await countPill(t), '5');
    assert.equal(await t.eval(() => window._unreadNotifications), 0);
  });

  test('friend requests get icon, title and both buttons even when read; others get none; text literal', async () => {
    const t = await openNotifications([
      note(1, { type: 'friendRequest', from: 'bob', text: '<b>bob</b> wants', read: true }),
      note(2, { text: 'hello', createdAt: 'not a date' }),
    ]);
    const [req, other] = await items(t);
    assert.deepEqual(
      { icon: req.icon, title: req.title, text: req.text, buttons: req.buttons },
      { icon: '👤', title: 'Заявка в друзья', text: '<b>bob</b> wants', buttons: ['Принять', 'Отклонить'] },
    );
    assert.match(req.time, /^04\.03\.2026, 05:06:07$/);
    assert.deepEqual({ icon: other.icon, title: other.title, buttons: other.buttons }, { icon: '🔔', title: 'Уведомление', buttons: [] });
    assert.equal(await t.eval(() => document.querySelectorAll('.notif-item b').length), 0);
  });

  test('empty list, failure status and guests', async () => {
    const t = await openNotifications([]);
    assert.equal(await t.eval(() => document.getElementById('notif-list').textContent), '🔕 Нет уведомлений');
    assert.equal(await countPill(t), '0');

    t.backend.on('GET /notifications', { status: 500, json: {} });
    await t.eval(() => renderNotifications([{ id: 9, type: 'x', text: 'kept', read: false }]));
    await t.eval(() => loadAndRenderNotifications());
    assert.equal((await items(t))[0].text, 'kept');

    await t.eval(() => {
      currentUser = null;
    });
    const before = t.backend.requestsTo('/notifications').length;
    await t.navigate('notifications');
    assert.equal(await t.eval(() => document.getElementById('ng').classList.contains('hidden')), false);
    assert.equal(await t.eval(() => document.getElementById('nn').classList.contains('hidden')), true);
    assert.equal(t.backend.requestsTo('/notifications').length, before);
  });
});

describe('answering friend requests', () => {
  const cases = [
    { action: 'Принять', path: '/friends/accept', status: 200, toast: 'Друг добавлен!', marks: true },
    { action: 'Отклонить', path: '/friends/reject', status: 200, toast: 'Заявка отклонена', marks: true },
    { action: 'Принять', path: '/friends/accept', status: 400, toast: 'Ошибка', marks: false },
    { action: 'Отклонить', path: '/friends/reject', network: true, toast: 'Ошибка сети', marks: false },
  ];
  for (const c of cases) {
    test(`${c.action} → ${c.toast}`, async () => {
      const reply = c.network ? abort() : { status: c.status, json: {} };
      const t = await openNotifications([note(42, { type: 'friendRequest', from: 'bob', read: false })], {
        ['POST ' + c.path]: reply,
        'POST /notifications/read': { json: {} },
      });
      const loadsBefore = t.backend.requestsTo('/notifications', 'GET').length;
      await t.page.click(`.notif-item button:text-is("${c.action}")`);
      await until(async () => (await t.toasts()).some(([text]) => text === c.toast), { what: c.toast });
      const sent = t.backend.requestsTo(c.path, 'POST');
      assert.deepEqual(JSON.parse(sent[0].body), { fromUsername: 'bob' });
      assert.equal(sent[0].headers.authorization, 'Bearer tok-me');
      if (c.marks) {
        await until(() => t.backend.requestsTo('/notifications', 'GET').length === loadsBefore + 1, { what: 'the reload' });
        assert.deepEqual(JSON.parse(t.backend.requestsTo('/notifications/read', 'POST')[0].body), { notifId: 42 });
        assert.equal(t.backend.requestsTo('/notifications', 'GET').length, loadsBefore + 1);
      } else {
        // The error toast is the handler's last step: nothing was marked read.
        assert.deepEqual(t.backend.requestsTo('/notifications/read'), []);
      }
      assert.equal(await lastToast(t), c.toast);
    });
  }

  test('a failing mark-read still reloads the list', async () => {
    const t = await openNotifications([note(7, { type: 'friendRequest', from: 'eve', read: false })], {
      'POST /friends/accept': { json: {} },
      'POST /notifications/read': abort(),
    });
    const loadsBefore = t.backend.requestsTo('/notifications', 'GET').length;
    await t.eval(() => acceptFriendRequest('eve', 7));
    assert.equal(t.backend.requestsTo('/notifications', 'GET').length, loadsBefore + 1);
    assert.equal((await items(t))[0].unread, true);
  });
});
