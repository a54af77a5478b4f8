// Profile screen: guest and user views, the local profile record, friends, sign-out.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness } from './lib/harness.mjs';

const h = usePageHarness();

const ANN = { username: 'ann', token: 'bearer-ann', id: 42 };
const FRIENDS = [
  { id: 5, username: 'bob', displayName: 'Боб <b>', color: '#ff0000', online: true },
  { id: 6, username: 'eve', avatarUrl: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' },
];

async function openAs(user, options = {}) {
  const t = await h.open({
    bridge: {},
    boot: false,
    backend: { 'GET /friends': { json: { friends: FRIENDS } }, 'GET /notifications': { json: { notifications: [] } }, ...(options.backend || {}) },
    storage: options.storage,
  });
  if (user) await t.eval((u) => (currentUser = u), user);
  await t.navigate('profile');
  if (user) await t.page.waitForSelector('#pu:not(.hidden)');
  return t;
}

const view = (t) =>
  t.eval(() => ({
    guest: !document.getElementById('pg').classList.contains('hidden'),
    user: !document.getElementById('pu').classList.contains('hidden'),
    name: document.getElementById('pu-name').textContent,
    id: document.getElementById('pu-id').textContent,
    friends: Array.from(document.querySelectorAll('.pu-friend')).map((f) => f.textContent),
    empty: document.querySelector('.pu-no-friends')?.textContent ?? null,
    display: document.getElementById('disp-input').value,
    description: document.getElementById('desc-ta').value,
    avatar: document.getElementById('pu-ava-img').getAttribute('src'),
  }));

describe('profile screen', () => {
  test('a guest sees "Вход" and "Регистрация", which lead to the sign-in screens', async () => {
    const t = await openAs(null);
    const v = await view(t);
    assert.deepEqual([v.guest, v.user], [true, false]);
    assert.equal(t.backend.requestsTo('/friends').length, 0);
    await t.page.click('#pg >> text=Регистрация');
    await t.page.waitForFunction(() => currentScreen === 'register');
    await t.navigate('profile');
    await t.page.click('#pg >> text=Вход');
    await t.page.waitForFunction(() => currentScreen === 'auth');
  });

  test('a player sees name, id and the friends from the backend, asked with the bearer token', async () => {
    const t = await openAs(ANN);
    const v = await view(t);
    assert.deepEqual(
      { guest: v.guest, user: v.user, name: v.name, id: v.id, friends: v.friends },
      { guest: false, user: true, name: 'ann', id: '#42', friends: ['Боб <b>', 'eve'] }
    );
    assert.equal(t.backend.requestsTo('/friends')[0].headers.authorization, 'Bearer bearer-ann');
    assert.deepEqual(await t.eval(() => window._cachedFriends), FRIENDS);
    assert.equal(await t.eval(() => document.querySelector('.pu-friend-ava').style.backgroundColor), 'rgb(255, 0, 0)');
  });

  for (const id of [undefined, null, '']) {
    test(`a player without an id (${JSON.stringify(id)}) shows #000000`, async () => {
      const t = await openAs({ username: 'ann', token: 't', id });
      assert.equal((await view(t)).id, '#000000');
    });
  }

  test('a friend opens the profile view with that friend record', async () => {
    const t = await openAs(ANN);
    await t.eval(() => {
      const real = navigate;
      navigate = (screen, params) => {
        window._navArgs = [screen, params];
        return real(screen, params);
      };
    });
    await t.page.click('.pu-friend >> nth=0');
    assert.deepEqual(await t.eval(() => window._navArgs), ['view-profile', FRIENDS[0]]);
  });

  test('friends that cannot be loaded: the last list of this run, else "Нет друзей"', async () => {
    const t = await openAs(ANN, { backend: { 'GET /friends': { status: 500, json: {} } } });
    assert.deepEqual((await view(t)).friends, []);
    assert.equal((await view(t)).empty, 'Нет друзей');
    await t.eval((f) => (window._cachedFriends = f), FRIENDS.slice(1));
    await t.navigate('profile');
    await t.page.waitForSelector('.pu-friend');
    assert.deepEqual((await view(t)).friends, ['eve']);
  });

  test('display name and description are kept per user name and refuse the 21st and 151st character', async () => {
    const t = await openAs(ANN);
    await t.page.locator('#disp-input').pressSequentially('Анна'.repeat(6));
    await t.page.locator('#desc-ta').pressSequentially('о'.repeat(160));
    const kept = JSON.parse(await t.eval(() => localStorage.getItem('olp_ann')));
    assert.deepEqual(kept, { displayName: 'Анна'.repeat(5), description: 'о'.repeat(150) });

    await t.eval(() => (currentUser = { username: 'bob', token: 'b', id: 5 }));
    await t.navigate('profile');
    await t.page.waitForSelector('#pu:not(.hidden)');
    let v = await view(t);
    assert.deepEqual([v.display, v.description], ['', '']);

    await t.eval(() => (currentUser = { username: 'ann', token: 'bearer-ann', id: 42 }));
    await t.navigate('profile');
    await t.page.waitForSelector('#pu:not(.hidden)');
    v = await view(t);
    assert.deepEqual([v.display, v.description], ['Анна'.repeat(5), 'о'.repeat(150)]);
  });

  test('an unreadable local record counts as empty and the next change overwrites it', async () => {
    const t = await openAs(ANN, { storage: { olp_ann: '[1,2' } });
    assert.equal((await view(t)).display, '');
    await t.page.locator('#disp-input').pressSequentially('A');
    assert.deepEqual(JSON.parse(await t.eval(() => localStorage.getItem('olp_ann'))), { displayName: 'A' });
  });

  test('a chosen picture becomes the avatar and is kept; choosing nothing changes nothing', async () => {
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
      'base64'
    );
    const t = await openAs(ANN);
    assert.equal((await view(t)).avatar, null);
    await t.page.setInputFiles('#ava-input', { name: 'me.png', mimeType: 'image/png', buffer: png });
    const url = 'data:image/png;base64,' + png.toString('base64');
    await t.page.waitForFunction((u) => document.getElementById('pu-ava-img').getAttribute('src') === u, url);
    assert.equal(JSON.parse(await t.eval(() => localStorage.getItem('olp_ann'))).avatarUrl, url);

    await t.page.setInputFiles('#ava-input', []);
    assert.equal((await view(t)).avatar, url);
    await t.navigate('profile');
    await t.page.waitForSelector('#pu:not(.hidden)');
    assert.equal((await view(t)).avatar, url);
  });

  test('a picture too large for local storage is shown but the stored avatar stays', async () => {
    const previous = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    const t = await openAs(ANN, { storage: { olp_ann: JSON.stringify({ avatarUrl: previous }) } });
    // Local storage with a small quota, as a full one behaves.
    await t.eval(() => {
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (String(value).length > 50000) throw new DOMException('quota', 'QuotaExceededError');
        return setItem.call(this, key, value);
      };
    });
    await t.page.setInputFiles('#ava-input', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(100000, 7) });
    await t.page.waitForFunction(() => document.getElementById('pu-ava-img').getAttribute('src').startsWith('data:image/png'));
    assert.equal(JSON.parse(await t.eval(() => localStorage.getItem('olp_ann'))).avatarUrl, previous);
    assert.deepEqual(t.pageErrors, []);
  });

  test('"Выйти" signs out and shows the guest view on the same screen', async () => {
    const t = await openAs(ANN, { storage: { vidadavevuz_user: JSON.stringify({ username: 'ann', id: 42 }) } });
    await t.page.click('text=Выйти');
    await t.page.waitForSelector('#pg:not(.hidden)');
    assert.deepEqual(await t.eval(() => [currentScreen, currentUser, localStorage.getItem('vidadavevuz_user')]), ['profile', null, null]);
    assert.equal(t.bridge.invokes('clear_auth').length, 1);
  });
});
