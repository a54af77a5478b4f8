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

// A tiny valid picture for covers and news images.
const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

// Enough achievements that their list scrolls.
const EARNED = Array.from({ length: 6 }, (_, i) => ({
  id: 'a' + i,
  title: `Достижение ${i + 1}`,
  description: 'Пройти уровень ' + (i + 1),
  earnedAt: `2026-01-0${i + 1}T10:00:00Z`,
}));
const PLAYED = {
  get_playtime: { totalSeconds: 45000, lastPlayed: '2026-01-06T10:00:00Z', sessions: [], running: false },
  get_achievements: EARNED,
  get_player_summary: { totalSeconds: 45000, gamesPlayed: 2, achievements: 6 },
};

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
    name: 'install dialog, free space on each disk, one without room',
    open: { bridge: { get_disk_space: [{ disk: 'C:', freeBytes: 1 << 20 }, { disk: 'D:', freeBytes: 250 * 2 ** 30 }] } },
    show: async (t) => {
      await library(t);
      await t.eval(() => Object.assign(CONFIG.games[0], { downloadSize: 3 << 20, installSize: 9 << 20 }));
      await t.eval(() => _activateGame(0));
      await t.page.waitForSelector('#modal-install:not(.hidden) .mi-disk-full');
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
    name: 'install dialog, launch mode, time played and achievements',
    open: { bridge: { is_game_installed: true, ...PLAYED } },
    show: async (t) => {
      await library(t);
      await t.eval(() => _activateGame(1));
      await t.page.waitForSelector('#modal-install:not(.hidden) #mi-playtime .pt-ach');
    },
  },
  {
    name: 'install dialog, launch mode, a game running',
    open: { bridge: { is_game_installed: true, get_playtime: { ...PLAYED.get_playtime, running: true } } },
    show: async (t) => {
      await library(t);
      await t.eval(() => _activateGame(1));
      await t.page.waitForSelector('#modal-install:not(.hidden) #mi-playtime.pt-running:not(.hidden)');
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
  {
    name: 'friends, none yet',
    open: { backend: { 'GET /friends': { json: { friends: [] } } } },
    show: async (t) => {
      await signedIn(t);
      await t.navigate('friends');
      await t.page.waitForSelector('#fl-list .fl-empty');
    },
  },
  { name: 'notifications, guest', show: (t) => t.navigate('notifications') },
  {
    name: 'notifications, none yet',
    open: { backend: { 'GET /notifications': { json: { notifications: [] } } } },
    show: async (t) => {
      await signedIn(t);
      await t.navigate('notifications');
      await t.page.waitForSelector('.notif-empty');
    },
  },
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
    name: 'profile, no friends yet',
    open: { backend: { 'GET /friends': { json: { friends: [] } } } },
    show: async (t) => {
      await signedIn(t);
      await t.navigate('profile');
      await t.page.waitForSelector('.pu-no-friends');
    },
  },
  {
    name: 'profile, statistics and achievements',
    open: { bridge: PLAYED },
    show: async (t) => {
      await signedIn(t);
      await t.eval((games) => {
        CONFIG.games = games;
      }, GAMES);
      await t.navigate('profile');
      await t.page.waitForSelector('#pu-recent .pt-ach');
    },
  },
  {
    name: 'library, no games',
    show: async (t) => {
      await t.eval(() => {
        CONFIG.games = [];
      });
      await t.navigate('main');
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

describe('names, roles and alt texts', () => {
  // Exactly one element of the role with the name (and states) is exposed.
  const has = async (t, role, n, options = {}) =>
    assert.equal(await t.page.getByRole(role, { name: n, exact: true, ...options }).count(), 1, `${role} "${n}" ${JSON.stringify(options)}`);

  test('title bar, carousel cards, covers, install dialog', async () => {
    const games = [
      { id: 1, title: 'Star Hopper', cover: PNG_1PX, version: '1.0', installed: false },
      ...GAMES.slice(1),
    ];
    const t = await h.open({ boot: false });
    await t.eval((g) => {
      CONFIG.games = g;
      window._unreadNotifications = 3;
    }, games);
    await t.navigate('main');
    await waitForCarousel(t);
    for (const n of ['Главная', 'Новости', 'Друзья', 'Уведомления, новых: 3', 'Профиль']) await has(t, 'button', n);
    assert.equal(await t.eval(() => document.querySelector('.icon-btn.active').getAttribute('aria-current')), 'page');
    // Only the centred card is exposed; it is named by title and status.
    assert.equal(await t.page.getByRole('button', { name: /Игра|Обновление|Устанавливается/ }).count(), 1);
    const labels = [];
    for (let i = 0; i < GAMES.length; i++) {
      await t.eval((ci) => {
        _ci = ci;
        _buildCarousel();
      }, i);
      labels.push(await t.eval(() => document.querySelector('#carousel .game-card[data-slot="2"]').getAttribute('aria-label')));
    }
    assert.deepEqual(labels, [
      'Star Hopper, Игра не установлена',
      'Moss Keep, Игра готова к запуску',
      'Rift Lane, Обновление ждёт',
      'Deep Bell, Устанавливается... 42%',
      'Long Road, Игра не установлена',
    ]);
    assert.deepEqual(await t.eval(() => [...new Set(Array.from(document.querySelectorAll('.card-cover')).map((i) => i.alt))]), ['Star Hopper']);

    await t.eval(() => _activateGame(0));
    await t.page.waitForSelector('#modal-install:not(.hidden) .mi-disk');
    await has(t, 'dialog', 'Установка: Star Hopper');
    assert.equal(await t.page.getByRole('dialog').getAttribute('aria-modal'), 'true');
    await has(t, 'button', 'Закрыть');
    await has(t, 'button', 'C:', { pressed: true });
  });

  test('achievement lists: named by their heading, reached with Tab and scrolled with the keys', async () => {
    const t = await h.open({ boot: false, backend: BACKEND, bridge: { is_game_installed: true, ...PLAYED } });
    await library(t);
    await t.eval(() => _activateGame(1));
    await t.page.waitForSelector('#mi-playtime .pt-ach');
    await has(t, 'region', 'Достижения: 6');
    await has(t, 'list', 'Достижения: 6');
    assert.equal(await t.page.getByRole('list', { name: 'Достижения: 6' }).getByRole('listitem').count(), 6);
    const region = t.page.getByRole('region', { name: 'Достижения: 6' });
    // Shift+Tab back from the main button reaches the list.
    await t.eval(() => document.getElementById('mi-action-btn').focus());
    await t.page.keyboard.press('Shift+Tab');
    let reached = false;
    for (let i = 0; i < 6 && !reached; i++) {
      reached = await region.evaluate((el) => el === document.activeElement);
      if (!reached) await t.page.keyboard.press('Shift+Tab');
    }
    assert.ok(reached, 'Tab never reached the achievements');
    await t.page.keyboard.press('End');
    await t.page.waitForFunction(() => document.querySelector('#mi-playtime .pt-ach-scroll').scrollTop > 0);

    await t.eval(() => closeInstallModal());
    await signedIn(t);
    await t.navigate('profile');
    await t.page.waitForSelector('#pu-recent .pt-ach');
    await has(t, 'region', 'Последние достижения');
    await has(t, 'list', 'Последние достижения');
    assert.equal(await t.page.getByRole('list', { name: 'Последние достижения' }).getByRole('listitem').count(), 5);
    await has(t, 'heading', 'Игровая статистика');
  });

  test('install dialog disks: named with their free space, one without room unavailable with the reason', async () => {
    const disks = [{ disk: 'C:', freeBytes: 1 << 20 }, { disk: 'D:', freeBytes: 250 * 2 ** 30 }];
    const t = await h.open({ boot: false, bridge: { get_disk_space: disks } });
    await t.eval((g) => {
      CONFIG.games = g;
    }, [{ ...GAMES[0], installSize: 9 << 20 }]);
    await t.navigate('main');
    await waitForCarousel(t);
    await t.eval(() => _activateGame(0));
    await t.page.waitForSelector('#modal-install:not(.hidden) .mi-disk-full');
    await has(t, 'button', 'C: ⚠ 1,0 МБ свободно', { disabled: true, pressed: false });
    await has(t, 'button', 'D: 250,0 ГБ свободно', { pressed: true, disabled: false });
    const full = t.page.getByRole('button', { name: 'C: ⚠ 1,0 МБ свободно' });
    assert.equal(
      await full.evaluate((b) => document.getElementById(b.getAttribute('aria-describedby')).textContent),
      'Недостаточно места на диске: нужно 9,0 МБ, свободно 1,0 МБ'
    );
  });

  test('code boxes, developer panel, friends, add-friend dialog, profile, news pictures', async () => {
    const t = await h.open({ boot: false, backend: BACKEND, bridge: {} });
    await t.navigate('code');
    await has(t, 'group', 'Введите код полученный на почту');
    for (let i = 1; i <= 4; i++) await has(t, 'textbox', `Цифра ${i} из 4`);

    await t.eval(() => toggleKZ());
    await has(t, 'dialog', '🛠 KZ — Dev Panel');
    await has(t, 'button', 'Закрыть');
    await has(t, 'tab', 'Config', { selected: true });
    await has(t, 'textbox', 'launcher-config.json');
    await t.eval(() => kzTab('js'));
    await has(t, 'tab', 'JS', { selected: true });
    await has(t, 'combobox', 'Файл JS');
    await has(t, 'textbox', 'Редактор JS');
    await t.eval(() => closeKZ());

    await signedIn(t);
    await t.navigate('friends');
    await t.page.waitForSelector('#fl-list .fl-row');
    await has(t, 'textbox', 'Поиск по имени или #ID');
    await has(t, 'button', 'Отправить');
    await has(t, 'button', 'Alice W ● В сети', { pressed: false });
    await t.page.focus('.fl-main >> nth=0');
    await has(t, 'button', 'Удалить из друзей: Alice W');
    await t.eval(() => openAddFriend());
    await has(t, 'dialog', 'Добавить друга');
    await has(t, 'textbox', 'Введите имя пользователя или #123456');

    await t.navigate('profile');
    await t.page.waitForSelector('.pu-friend');
    await has(t, 'button', 'Сменить аватар');
    await has(t, 'button', 'Alice W');
    assert.equal(await t.eval(() => document.getElementById('pu-ava-img').getAttribute('alt')), '');

    await t.backend.on('GET /news', { json: [{ title: 'С картинкой', text: 'x', image: PNG_1PX }] });
    await t.navigate('news');
    await t.page.waitForSelector('.news-featured');
    await has(t, 'img', 'С картинкой');
  });
});

// Relative luminance contrast of two "rgb(...)"/"rgba(...)" colours (the first opaque).
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/[\d.]+/g).map(Number);
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(bl);
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

describe('focus ring', () => {
  // Tabs once round every control and reads, for each, its ring and what lies behind
  // the ring (the backgrounds of its ancestors, laid over each other).
  async function rings(t) {
    const seen = [];
    for (let i = 0; i < 40; i++) {
      await t.page.keyboard.press('Tab');
      const r = await t.eval(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const s = getComputedStyle(el);
        let rgb = [0, 0, 0];
        const layers = [];
        for (let n = el.parentElement; n; n = n.parentElement) layers.unshift(getComputedStyle(n).backgroundColor);
        for (const layer of layers) {
          const [r, g, b, a = 1] = layer.match(/[\d.]+/g).map(Number);
          rgb = [r * a + rgb[0] * (1 - a), g * a + rgb[1] * (1 - a), b * a + rgb[2] * (1 - a)];
        }
        return {
          key: el.id || el.className + ':' + el.textContent.trim().slice(0, 20),
          style: s.outlineStyle,
          width: parseFloat(s.outlineWidth),
          color: s.outlineColor,
          behind: `rgb(${rgb.map(Math.round).join(', ')})`,
        };
      });
      if (!r || seen.some((x) => x.key === r.key)) break;
      seen.push(r);
    }
    return seen;
  }

  test('every control reached with Tab shows a solid ring of at least 3:1 against what is behind it', async () => {
    const t = await h.open({ boot: false, backend: BACKEND, bridge: {} });
    const views = [
      ['library', library],
      ['install dialog', (p) => p.eval(() => _activateGame(2)).then(() => p.page.waitForSelector('#modal-install:not(.hidden)'))],
      ['auth', (p) => p.navigate('auth')],
      ['code', (p) => p.navigate('code')],
      ['friends', async (p) => {
        await signedIn(p);
        await p.navigate('friends');
        await p.page.waitForSelector('#fl-list .fl-row');
      }],
      ['profile', async (p) => {
        await p.navigate('profile');
        await p.page.waitForSelector('.pu-friend');
      }],
      ['notifications', async (p) => {
        await p.navigate('notifications');
        await p.page.waitForSelector('.notif-item');
      }],
      ['developer panel', (p) => p.eval(() => toggleKZ())],
    ];
    const weak = [];
    let checked = 0;
    for (const [view, show] of views) {
      await show(t);
      for (const r of await rings(t)) {
        checked++;
        const ratio = contrast(r.color, r.behind);
        if (r.style !== 'solid' || r.width < 2 || ratio < 3) weak.push(`${view}: ${r.key} ${r.style} ${r.width}px ${r.color} on ${r.behind} (${ratio.toFixed(2)})`);
      }
    }
    assert.ok(checked >= 30, `only ${checked} controls reached`);
    assert.deepEqual(weak, []);
  });
});

describe('reduced motion', () => {
  test('the carousel turns at once; toasts and pop-ups neither pop, fade nor slide', async () => {
    const t = await h.open({ boot: false });
    await t.page.emulateMedia({ reducedMotion: 'reduce' });
    await library(t);
    await t.eval(() => carouselSlide(1));
    // Done within the call: no slide runs, the next game is centred.
    assert.deepEqual(await t.eval(() => [_sliding, _ci, document.getElementById('game-title').textContent]), [false, 1, 'Moss Keep']);

    const motion = () =>
      t.eval(() => {
        showToast('Готово', 'success');
        showAchievement({ title: 'Первый прыжок' });
        const toasts = document.querySelectorAll('body > .toast');
        const toast = getComputedStyle(toasts[toasts.length - 1]);
        const popups = document.querySelectorAll('.achievement-popup');
        const popup = getComputedStyle(popups[popups.length - 1]);
        return [toast.animationDuration, toast.transitionDuration, popup.transitionDuration].map((d) => parseFloat(d) < 0.001);
      });
    assert.deepEqual(await motion(), [true, true, true]);
    await t.page.emulateMedia({ reducedMotion: 'no-preference' });
    assert.deepEqual(await motion(), [false, false, false]);
  });
});
