// Accessibility of every screen and overlay: axe-core's WCAG 2.1 A/AA rules find no
// serious or critical problem, controls carry their Russian names, images their alt
// texts, and the focus ring stands out from every background.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, hang, until } from './lib/harness.mjs';
import { waitForCarousel } from './lib/library_fixture.mjs';
import { axeSource, AXE_RUN_OPTIONS, seriousFindings, describeFindings } from '../support/axe.mjs';

const h = usePageHarness();

const ME = { username: 'ann_1', token: 'tok', id: 424242 };
const FRIENDS = [
  { id: 1, username: 'alice', displayName: 'Alice W', color: '#ff6b6b', online: true },
  { id: 2, username: 'bob12', online: false },
];
const NOTIFICATIONS = [
  { id: 1, type: 'friendRequest', from: 'carol', text: 'carol хочет добавить вас в друзья', read: false, createdAt: '2026-01-02T10:00:00Z' },
  { id: 2, type: 'system', text: 'Добро пожаловать', read: true, createdAt: '2026-01-01T09:00:00Z' },
];
const ARTICLES = [
  { title: 'Большое обновление', text: 'Текст новости', tag: 'Патч', date: '2026-02-03' },
  { title: 'Турнир', text: 'Второй текст', date: '2026-02-01' },
  { title: 'Третья', text: 'Третий текст' },
];
// One game in each state the badge tells apart, and one cover.
const GAMES = [
  { id: 1, title: 'Star Hopper', cover: '', version: '1.0', downloadUrl: 'http://downloads.test/1.zip', installed: false },
  { id: 2, title: 'Moss Keep', cover: '', version: '1.0', installed: true, installedVersion: '1.0', execPath: 'C:/g/m.exe', installPath: 'C:/g' },
  { id: 3, title: 'Rift Lane', cover: '', version: '2.0', installed: true, installedVersion: '1.0', execPath: 'C:/g/r.exe', installPath: 'C:/g' },
  { id: 4, title: 'Deep Bell', cover: '', version: '1.0', installing: true, progress: 42 },
  { id: 5, title: 'Long Road', cover: '', version: '1.0', installed: false },
];

const BACKEND = {
  'GET /friends': { json: { friends: FRIENDS } },
  'GET /notifications': { json: { notifications: NOTIFICATIONS } },
  'GET /news': { json: ARTICLES },
};

// Waits until nothing on the page moves (fade-ins, slides, pop-ins), so that colours
// are read as the player finally sees them.
async function settled(t) {
  await t.eval(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {}))
    )
  );
}

async function runAxe(t) {
  await settled(t);
  if (!(await t.eval(() => typeof window.axe === 'object'))) await t.page.addScriptTag({ content: axeSource() });
  return t.eval((options) => window.axe.run(document, options), AXE_RUN_OPTIONS);
}

async function signedIn(t) {
  await t.eval((u) => {
    currentUser = u;
  }, ME);
}

async function library(t) {
  await t.eval((games) => {
    CONFIG.games = games;
  }, GAMES);
  await t.navigate('main');
  await waitForCarousel(t);
}

// Every screen and overlay, as the player sees it with typical content.
const CASES = [
  {
    name: 'splash',
    // The start-up probe never answers, so the screen stays while it is checked.
    open: { backend: { '/ping': hang() } },
    show: async (t) => {
      await t.navigate('splash');
    },
  },
  { name: 'error', show: (t) => t.navigate('error', { url: 'http://127.0.0.1:3000', msg: 'connection refused' }) },
  {
    name: 'auth, with an error line',
    show: async (t) => {
      await t.navigate('auth');
      await t.eval(() => doLogin());
    },
  },
  {
    name: 'register, with an error line',
    show: async (t) => {
      await t.navigate('register');
      await t.eval(() => doRegister());
    },
  },
  {
    name: 'code, four digits typed',
    show: async (t) => {
      await t.navigate('code');
      for (const [i, d] of ['1', '2', '3', '4'].entries()) await t.page.locator('.cbox').nth(i).fill(d);
      await t.page.waitForSelector('#btn-confirm:not(.hidden)');
    },
  },
  { name: 'library', show: library },
  {
    name: 'install dialog, install mode',
    show: async (t) => {
      await library(t);
      await t.eval(() => _activateGame(0));
      await t.page.waitForSelector('#modal-install:not(.hidden) .mi-disk');
    },
  },
  {
    name: 'install dialog, launch mode',
    open: { bridge: { is_game_installed: true } },
    show: async (t) => {
      await library(t);
      await t.eval(() => _activateGame(1));
      await t.page.waitForSelector('#modal-install:not(.hidden)');
    },
  },
  {
    name: 'install dialog, a run in progress',
    show: async (t) => {
      await library(t);
      await t.eval(() => _activateGame(0));
      await t.page.waitForSelector('#modal-install:not(.hidden) .mi-disk');
      await t.eval(() => startInstall());
      await t.page.waitForSelector('#mi-progress-wrap:not(.hidden)');
    },
  },
  { name: 'friends, guest', show: (t) => t.navigate('friends') },
  {
    name: 'friends, a chat open',
    show: async (t) => {
      await signedIn(t);
      await t.navigate('friends');
      await t.page.waitForSelector('#fl-list .fl-row');
      await t.page.locator('#fl-list .fl-row').first().click();
      await t.page.fill('#chat-in', 'Привет');
      await t.page.press('#chat-in', 'Enter');
    },
  },
  {
    name: 'friends, add-friend dialog with an error',
    show: async (t) => {
      await signedIn(t);
      await t.navigate('friends');
      await t.eval(() => openAddFriend());
      await t.eval(() => confirmAddFriend());
    },
  },
  {
    name: "a friend's profile card",
    show: async (t) => {
      await signedIn(t);
      await t.eval((f) => {
        window._cachedFriends = f;
      }, FRIENDS);
      await t.navigate('view-profile', FRIENDS[0]);
    },
  },
  {
    name: "a friend's profile card, offline",
    show: async (t) => {
      await signedIn(t);
      await t.eval((f) => {
        window._cachedFriends = f;
      }, FRIENDS);
      await t.navigate('view-profile', FRIENDS[1]);
    },
  },
  { name: 'notifications, guest', show: (t) => t.navigate('notifications') },
  {
    name: 'notifications',
    show: async (t) => {
      await signedIn(t);
      await t.navigate('notifications');
      await t.page.waitForSelector('.notif-item');
    },
  },
  {
    name: 'news',
    show: async (t) => {
      await t.navigate('news');
      await t.page.waitForSelector('.news-card');
    },
  },
  {
    name: 'news, none yet',
    open: { backend: { 'GET /news': { json: [] } } },
    show: async (t) => {
      await t.navigate('news');
      await t.page.waitForSelector('.news-empty');
    },
  },
  { name: 'profile, guest', show: (t) => t.navigate('profile') },
  {
    name: 'profile',
    show: async (t) => {
      await signedIn(t);
      await t.navigate('profile');
      await t.page.waitForSelector('.pu-friend');
    },
  },
  {
    name: 'developer panel over the library',
    show: async (t) => {
      await library(t);
      await t.eval(() => toggleKZ());
      await t.page.waitForFunction(() => document.getElementById('kz-log').textContent.startsWith('✓'));
    },
  },
  {
    name: 'developer panel, HTML tab',
    show: async (t) => {
      await t.navigate('auth');
      await t.eval(() => {
        toggleKZ();
        kzTab('html');
      });
      await t.page.waitForFunction(() => document.getElementById('kz-log').textContent.startsWith('✓ Загружено'));
    },
  },
  {
    name: 'toasts, an achievement pop-up, the update banner',
    show: async (t) => {
      await t.navigate('auth');
      await t.eval(() => {
        showToast('Заявка отправлена!', 'success');
        showAchievement({ title: 'Первый прыжок', desc: 'Прыгнуть один раз', icon: '🚀' });
        document.body.appendChild(_buildUpdateBanner({ version: '2.0', notes: 'Новые экраны', url: 'http://example.test' }));
      });
      await t.page.waitForFunction(() => getComputedStyle(document.querySelector('.achievement-popup')).transform === 'matrix(1, 0, 0, 1, 0, 0)');
    },
  },
  {
    name: 'maintenance notice',
    show: async (t) => {
      await t.navigate('auth');
      await t.eval(() => document.body.appendChild(_buildMaintenanceOverlay('Обновляем сервер')));
    },
  },
];

describe('axe-core, WCAG 2.1 A and AA', () => {
  for (const c of CASES) {
    test(`${c.name}: no serious or critical violation`, async (ctx) => {
      const t = await h.open({ boot: false, backend: { ...BACKEND, ...((c.open && c.open.backend) || {}) }, bridge: c.open && c.open.bridge });
      await c.show(t);
      const results = await runAxe(t);
      const found = seriousFindings(results);
      ctx.diagnostic(`serious or critical nodes: ${found.length}`);
      assert.deepEqual(found, [], describeFindings(results));
    });
  }
});
