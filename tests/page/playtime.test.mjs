// Time played and achievements: the texts, the install dialog's section, the library
// card's name, the profile's statistics (the account's when the backend answers, this
// machine's otherwise) and the sync of this machine's records to the account service.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, reject, abort, pending, until } from './lib/harness.mjs';
import { openLibrary } from './lib/library_fixture.mjs';

const h = usePageHarness();

const ANN = { username: 'ann', token: 'bearer-ann', id: 42 };
const GAME = { id: 3, title: 'Some Game', cover: '', version: '1.0', installed: true, installedVersion: '1.0', installPath: 'C:/g', execPath: 'C:/g/some.exe' };
const OTHER = { id: 8, title: 'Other Game', cover: '', version: '1.0', installed: false };
const daysAgo = (n) => new Date(Date.now() - n * 86400000).toISOString();
const ACHIEVEMENTS = [
  { id: 'old', title: 'Старое', description: 'Давнее', earnedAt: '2020-05-05T10:00:00Z' },
  { id: 'new', title: 'Первый прыжок', description: 'Прыгнуть один раз', earnedAt: daysAgo(0) },
];
const played = (seconds, fields = {}) => ({ totalSeconds: seconds, lastPlayed: daysAgo(1), sessions: [], running: false, ...fields });

// The install dialog's section, as the player and a screen reader get it.
const section = (t) =>
  t.eval(() => {
    const s = document.getElementById('mi-playtime');
    if (!s || s.classList.contains('hidden')) return null;
    const box = s.querySelector('.pt-ach-scroll');
    return {
      line: document.getElementById('mi-pt-line').textContent,
      heading: s.querySelector('.pt-head')?.textContent ?? null,
      items: Array.from(s.querySelectorAll('.pt-ach')).map((li) => [li.querySelector('.pt-ach-title').textContent, li.querySelector('.pt-ach-desc')?.textContent ?? '']),
      region: box ? [box.getAttribute('role'), document.getElementById(box.getAttribute('aria-labelledby')).textContent, box.tabIndex] : null,
    };
  });

async function openGameDialog(bridge = {}, games = [GAME]) {
  const t = await openLibrary(h, { games, bridge: { is_game_installed: true, ...bridge } });
  await t.eval(() => _activateGame(0));
  return t;
}

describe('texts', () => {
  test('time played, days and the dialog line follow the table', async () => {
    const t = await h.open({ boot: false });
    const got = await t.eval(() => {
      const now = new Date(2026, 2, 15, 10, 0);
      const at = (...parts) => new Date(...parts).toISOString();
      return {
        time: [0, 1, 59, 60, 61, 119, 2700, 3600, 3659, 3660, 45000, 45059, 360000, -5, NaN, 12.9 * 60].map(_playtimeText),
        days: [
          at(2026, 2, 15, 0, 0),
          at(2026, 2, 15, 23, 59),
          at(2026, 2, 14, 23, 59),
          at(2026, 2, 14, 0, 0),
          at(2026, 2, 13, 23, 59),
          at(2026, 0, 1, 12, 0),
          at(2025, 11, 31, 12, 0),
          'not a time',
          '',
          null,
        ].map((iso) => _dayText(iso, now)),
        // Across a month's and a year's end, "вчера" is the day before.
        turns: [_dayText(at(2026, 1, 28, 20, 0), new Date(2026, 2, 1, 1, 0)), _dayText(at(2025, 11, 31, 20, 0), new Date(2026, 0, 1, 1, 0))],
        lines: [
          { totalSeconds: 45000, lastPlayed: at(2026, 2, 14, 20, 0), running: false },
          { totalSeconds: 45000, lastPlayed: at(2026, 2, 15, 9, 0), running: false },
          { totalSeconds: 45000, lastPlayed: at(2026, 1, 3, 9, 0), running: false },
          { totalSeconds: 0, lastPlayed: null, running: false },
          { totalSeconds: 20, lastPlayed: at(2026, 2, 15, 9, 0), running: false },
          { totalSeconds: 600, lastPlayed: null, running: false },
          { totalSeconds: 45000, lastPlayed: at(2026, 2, 15, 9, 0), running: true },
          { totalSeconds: 0, lastPlayed: null, running: true },
        ].map((p) => _playtimeLine(p, now)),
        card: [0, 30, 45000].map(_cardPlaytimeText),
        earned: [_earnedText(at(2026, 2, 14, 8, 0), now), _earnedText(null, now)],
      };
    });
    assert.deepEqual(got, {
      time: ['0 мин', 'меньше минуты', 'меньше минуты', '1 мин', '1 мин', '1 мин', '45 мин', '1 ч', '1 ч', '1 ч 1 мин', '12 ч 30 мин', '12 ч 30 мин', '100 ч', '0 мин', '0 мин', '12 мин'],
      days: ['сегодня', 'сегодня', 'вчера', 'вчера', '13 марта', '1 января', '31 декабря 2025', null, null, null],
      turns: ['вчера', 'вчера'],
      lines: [
        'Сыграно: 12 ч 30 мин · последний запуск: вчера',
        'Сыграно: 12 ч 30 мин · последний запуск: сегодня',
        'Сыграно: 12 ч 30 мин · последний запуск: 3 февраля',
        'Ещё не запускалась',
        'Сыграно: меньше минуты · последний запуск: сегодня',
        'Сыграно: 10 мин',
        'Игра запущена · сыграно: 12 ч 30 мин',
        'Игра запущена · сыграно: 0 мин',
      ],
      card: ['', ', сыграно меньше минуты', ', сыграно 12 ч 30 мин'],
      earned: ['получено вчера', ''],
    });
  });
});

describe('install dialog', () => {
  test('an installed game shows its time and its achievements, newest first, in a labelled list Tab reaches', async () => {
    const t = await openGameDialog({ get_playtime: played(45000), get_achievements: ACHIEVEMENTS });
    await t.page.waitForSelector('#mi-playtime:not(.hidden) .pt-ach');
    assert.deepEqual(await section(t), {
      line: 'Сыграно: 12 ч 30 мин · последний запуск: вчера',
      heading: 'Достижения: 2',
      items: [['Первый прыжок', 'Прыгнуть один раз'], ['Старое', 'Давнее']],
      region: ['region', 'Достижения: 2', 0],
    });
    assert.deepEqual(t.bridge.invokes('get_playtime').at(-1), { gameId: 3 });
    assert.deepEqual(t.bridge.invokes('get_achievements').at(-1), { gameId: 3 });
    // Game texts stay text.
    const dates = await t.eval(() => Array.from(document.querySelectorAll('#mi-playtime .pt-ach-meta')).map((m) => m.textContent));
    assert.deepEqual(dates, ['получено сегодня', 'получено 5 мая 2020']);
  });

  test('never played: "Ещё не запускалась" and no list; not installed: no section', async () => {
    const t = await openGameDialog({}, [GAME, OTHER]);
    await t.page.waitForSelector('#mi-playtime:not(.hidden)');
    assert.deepEqual(await section(t), { line: 'Ещё не запускалась', heading: null, items: [], region: null });
    await t.eval(() => closeInstallModal());
    assert.equal(await section(t), null);
    await t.eval(() => _activateGame(1));
    await t.page.waitForSelector('#modal-install:not(.hidden) .mi-disk');
    assert.equal(await section(t), null);
  });

  test('a host without the records shows no section, and nothing goes wrong', async () => {
    const t = await openGameDialog({ get_playtime: reject('unknown command: get_playtime'), get_achievements: reject('unknown command: get_achievements') });
    await t.eval(() => _ptPainted);
    assert.equal(t.bridge.invokes('get_achievements').length, 1);
    assert.equal(await section(t), null);
    assert.deepEqual(await t.toasts(), []);
    assert.deepEqual(t.pageErrors, []);
  });

  test('a game that starts or ends its session while the dialog shows it is shown afresh', async () => {
    const t = await openGameDialog({ get_playtime: played(45000) });
    await t.page.waitForFunction(() => document.getElementById('mi-pt-line')?.textContent.startsWith('Сыграно'));
    t.bridge.answer('get_playtime', played(45000, { running: true }));
    await t.bridge.emit('playtime_changed', { game_id: 3, running: true });
    await t.page.waitForFunction(() => document.getElementById('mi-pt-line').textContent === 'Игра запущена · сыграно: 12 ч 30 мин');
    // Another game's session changes nothing here.
    t.bridge.answer('get_playtime', played(60, { lastPlayed: daysAgo(0) }));
    const before = t.bridge.invokes('get_playtime').length;
    await t.bridge.emit('playtime_changed', { game_id: 99, running: false });
    assert.equal(await t.eval(() => document.getElementById('mi-pt-line').textContent), 'Игра запущена · сыграно: 12 ч 30 мин');
    await t.bridge.emit('playtime_changed', { game_id: 3, running: false });
    await t.page.waitForFunction(() => document.getElementById('mi-pt-line').textContent === 'Сыграно: 1 мин · последний запуск: сегодня');
    assert.ok(t.bridge.invokes('get_playtime').length > before);
  });

  test('an answer for a dialog closed meanwhile paints nothing', async () => {
    const gate = pending();
    const t = await openGameDialog({ get_playtime: gate });
    await gate.until(1);
    await t.eval(() => closeInstallModal());
    const painting = t.eval(() => _ptPainted);
    gate.resolve(played(45000));
    await painting;
    assert.equal(await section(t), null);
  });
});

describe('library card', () => {
  test("an installed game's card name says the time played", async () => {
    const t = await openLibrary(h, { games: [GAME, OTHER], bridge: { get_playtime: (args) => played(args.gameId === 3 ? 45000 : 0) } });
    const label = () => t.eval(() => document.querySelector('#carousel .game-card[data-slot="2"]').getAttribute('aria-label'));
    await t.page.waitForFunction(() => document.querySelector('#carousel .game-card[data-slot="2"]').getAttribute('aria-label').includes('сыграно'));
    assert.equal(await label(), 'Some Game, Игра готова к запуску, сыграно 12 ч 30 мин');
    // A game not installed is not asked about.
    assert.deepEqual(t.bridge.invokes('get_playtime').map((a) => a.gameId), [3]);
    // A finished session: the name is asked afresh.
    t.bridge.answer('get_playtime', played(45000 + 3600));
    await t.bridge.emit('playtime_changed', { game_id: 3, running: false });
    await t.page.waitForFunction(() => document.querySelector('#carousel .game-card[data-slot="2"]').getAttribute('aria-label').endsWith('13 ч 30 мин'));
  });
});

describe('profile statistics', () => {
  const LOCAL = { totalSeconds: 3600, gamesPlayed: 1, achievements: 2 };
  const ACCOUNT = {
    totalSeconds: 45000,
    gamesPlayed: 4,
    achievements: 9,
    recent: [
      { gameId: 3, id: 'a', title: 'На аккаунте', description: 'С другого компьютера', earnedAt: daysAgo(1) },
      { gameId: 77, id: 'b', title: '<b>Без каталога</b>', description: '', earnedAt: '2020-01-02T00:00:00Z' },
    ],
  };
  const stats = (t) =>
    t.eval(() => ({
      time: document.getElementById('pu-stat-time').textContent,
      games: document.getElementById('pu-stat-games').textContent,
      achievements: document.getElementById('pu-stat-achievements').textContent,
      source: document.getElementById('pu-stats-source').textContent,
      recent: Array.from(document.querySelectorAll('#pu-recent .pt-ach')).map((li) => li.innerText.replace(/\s+/g, ' ').trim()),
      empty: document.querySelector('#pu-recent .pt-empty')?.textContent ?? null,
    }));

  async function openProfile({ user = ANN, backend = {}, bridge = {} } = {}) {
    const t = await h.open({
      boot: false,
      bridge: { get_player_summary: LOCAL, get_achievements: (args) => (args.gameId === 3 ? ACHIEVEMENTS : []), ...bridge },
      backend: { 'GET /friends': { json: { friends: [] } }, ...backend },
    });
    await t.eval((games) => (CONFIG.games = games), [GAME, OTHER]);
    if (user) await t.eval((u) => (currentUser = u), user);
    await t.navigate('profile');
    await t.page.waitForSelector('#pu-stats:not(.hidden)');
    return t;
  }

  test("the account's totals and newest achievements when the backend answers", async () => {
    const t = await openProfile({ backend: { 'GET /player/summary': { json: ACCOUNT } } });
    await t.page.waitForFunction(() => document.getElementById('pu-stats-source').textContent === 'По данным аккаунта');
    assert.deepEqual(await stats(t), {
      time: '12 ч 30 мин',
      games: '4',
      achievements: '9',
      source: 'По данным аккаунта',
      recent: ['🏆 На аккаунте С другого компьютера Some Game · получено вчера', '🏆 <b>Без каталога</b> получено 2 января 2020'],
      empty: null,
    });
    assert.equal(t.backend.requestsTo('/player/summary')[0].headers.authorization, 'Bearer bearer-ann');
    assert.deepEqual(
      await t.eval(() => {
        const box = document.querySelector('#pu-recent .pt-ach-scroll');
        return [box.tabIndex, box.getAttribute('role'), document.getElementById(box.getAttribute('aria-labelledby')).textContent];
      }),
      [0, 'region', 'Последние достижения']
    );
  });

  for (const [name, answer] of [
    ['refuses', { status: 500, json: { error: 'x' } }],
    ['cannot be reached', abort()],
    ['has no such endpoint', undefined],
  ]) {
    test(`this machine's totals when the backend ${name}`, async () => {
      const t = await openProfile({ backend: answer ? { 'GET /player/summary': answer } : {} });
      await t.eval(() => _statsShown);
      assert.equal(t.backend.requestsTo('/player/summary').length, 1);
      assert.deepEqual(await stats(t), {
        time: '1 ч',
        games: '1',
        achievements: '2',
        source: 'По данным этого компьютера',
        recent: ['🏆 Первый прыжок Прыгнуть один раз Some Game · получено сегодня', '🏆 Старое Давнее Some Game · получено 5 мая 2020'],
        empty: null,
      });
      assert.deepEqual(await t.toasts(), []);
    });
  }

  test('signed out or offline: only this machine, nothing asked of the backend; nothing earned: "Пока нет достижений"', async () => {
    const guest = await openProfile({ user: null, bridge: { get_player_summary: { totalSeconds: 0, gamesPlayed: 0, achievements: 0 }, get_achievements: [] } });
    assert.deepEqual(await stats(guest), { time: '0 мин', games: '0', achievements: '0', source: 'По данным этого компьютера', recent: [], empty: 'Пока нет достижений' });
    assert.equal(guest.backend.requestsTo('/player/summary').length, 0);
    assert.equal(guest.bridge.invokes('get_unsent_progress').length, 0);

    const t = await h.open({ boot: false, bridge: { get_player_summary: LOCAL }, backend: { 'GET /player/summary': { json: ACCOUNT } } });
    await t.eval((u) => {
      currentUser = u;
      _workingOffline = true;
    }, ANN);
    await t.navigate('profile');
    await t.page.waitForSelector('#pu-stats:not(.hidden)');
    assert.equal((await stats(t)).time, '1 ч');
    assert.equal(t.backend.requestsTo('/player/summary').length, 0);
  });

  test('a session that ends while the profile shows repaints the totals', async () => {
    const t = await openProfile({ bridge: { get_achievements: [] } });
    t.bridge.answer('get_player_summary', { ...LOCAL, totalSeconds: 7200 });
    await t.bridge.emit('playtime_changed', { game_id: 3, running: false });
    await t.page.waitForFunction(() => document.getElementById('pu-stat-time').textContent === '2 ч');
  });
});

describe('sync with the account service', () => {
  const SESSIONS = [
    { id: 's1', gameId: 3, start: '2026-03-01T18:00:00Z', end: '2026-03-01T19:00:00Z', seconds: 3600 },
    { id: 's2', gameId: 8, start: '2026-03-02T18:00:00Z', end: '2026-03-02T18:10:00Z', seconds: 600 },
  ];
  const EARNED = [{ gameId: 3, id: 'new', title: 'Первый прыжок', description: 'Прыгнуть один раз', earnedAt: '2026-03-01T18:30:00Z' }];

  // A page whose host holds `unsent` until it is marked sent, as the host does.
  async function syncPage({ backend = {}, user = ANN, unsent = { sessions: SESSIONS, achievements: EARNED } } = {}) {
    const held = { sessions: [...unsent.sessions], achievements: [...unsent.achievements] };
    const t = await h.open({
      boot: false,
      bridge: {
        get_unsent_progress: () => structuredClone(held),
        mark_progress_sent: ({ sessionIds, achievements }) => {
          held.sessions = held.sessions.filter((s) => !sessionIds.includes(s.id));
          held.achievements = held.achievements.filter((a) => !achievements.some((m) => m.gameId === a.gameId && m.id === a.id));
          return null;
        },
      },
      backend,
    });
    if (user) await t.eval((u) => (currentUser = u), user);
    return { t, held };
  }
  const posted = (t, path) => t.backend.requestsTo(path, 'POST').map((r) => JSON.parse(r.body));

  test('sends the sessions and achievements with the bearer token, then tells the host; sent ones are not sent again', async () => {
    const { t, held } = await syncPage({ backend: { 'POST /playtime': { json: { accepted: 2 } }, 'POST /achievements': { json: { accepted: 1 } } } });
    await t.eval(() => _syncProgress());
    assert.deepEqual(posted(t, '/playtime'), [{ sessions: SESSIONS }]);
    assert.deepEqual(posted(t, '/achievements'), [{ achievements: EARNED }]);
    assert.equal(t.backend.requestsTo('/playtime')[0].headers.authorization, 'Bearer bearer-ann');
    assert.deepEqual(t.bridge.invokes('mark_progress_sent'), [
      { sessionIds: ['s1', 's2'], achievements: [] },
      { sessionIds: [], achievements: [{ gameId: 3, id: 'new' }] },
    ]);
    assert.deepEqual(held, { sessions: [], achievements: [] });
    await t.eval(() => _syncProgress());
    assert.equal(t.backend.requestsTo('/playtime').length, 1);
    assert.deepEqual(await t.toasts(), []);
  });

  for (const [name, answer] of [
    ['no reply', abort()],
    ['a server error', { status: 503, json: { error: 'busy' } }],
    ['no such endpoint', { status: 404, json: { error: 'not found' } }],
  ]) {
    test(`${name}: kept, nothing shown, sent at the next trigger`, async () => {
      const { t, held } = await syncPage({ backend: { 'POST /playtime': answer, 'POST /achievements': answer } });
      await t.eval(() => _syncProgress());
      assert.equal(t.backend.requestsTo('/playtime').length, 1);
      // The sessions failed: the achievements wait as well.
      assert.equal(t.backend.requestsTo('/achievements').length, 0);
      assert.deepEqual(t.bridge.invokes('mark_progress_sent'), []);
      assert.equal(held.sessions.length, 2);
      assert.deepEqual(await t.toasts(), []);

      t.backend.on('POST /playtime', { json: { accepted: 2 } });
      t.backend.on('POST /achievements', { json: { accepted: 1 } });
      await t.bridge.emit('playtime_changed', { game_id: 3, running: false });
      await until(() => held.sessions.length === 0 && held.achievements.length === 0, { what: 'the records marked sent' });
      assert.deepEqual(posted(t, '/playtime').at(-1), { sessions: SESSIONS });
    });
  }

  test('a record the service refuses for good holds back no other: the batch goes again in halves', async () => {
    const bad = { id: 'bad', gameId: 3, start: 'soon', end: 'later', seconds: -1 };
    const sessions = [SESSIONS[0], bad, SESSIONS[1]];
    const { t, held } = await syncPage({
      unsent: { sessions, achievements: [] },
      backend: {
        'POST /playtime': (req) => {
          const list = JSON.parse(req.body).sessions;
          return list.some((s) => s.id === 'bad') ? { status: 400, json: { error: 'Запись 2: поле «start»' } } : { json: { accepted: list.length } };
        },
      },
    });
    await t.eval(() => _syncProgress());
    assert.deepEqual(posted(t, '/playtime').map((b) => b.sessions.map((s) => s.id)), [['s1', 'bad', 's2'], ['s1', 'bad'], ['s1'], ['bad'], ['s2']]);
    assert.deepEqual(held.sessions, []);
    assert.deepEqual(await t.toasts(), []);
  });

  test('many records go in parts of at most 200', async () => {
    const many = Array.from({ length: 450 }, (_, i) => ({ ...SESSIONS[0], id: 'm' + i }));
    const { t, held } = await syncPage({ unsent: { sessions: many, achievements: [] }, backend: { 'POST /playtime': (req) => ({ json: { accepted: JSON.parse(req.body).sessions.length } }) } });
    await t.eval(() => _syncProgress());
    assert.deepEqual(posted(t, '/playtime').map((b) => b.sessions.length), [200, 200, 50]);
    assert.equal(held.sessions.length, 0);
  });

  test('signed out, or offline, nothing is asked or sent', async () => {
    const { t } = await syncPage({ user: null });
    await t.eval(() => _syncProgress());
    assert.deepEqual(t.bridge.invokes('get_unsent_progress'), []);
    await t.eval((u) => {
      currentUser = u;
      _workingOffline = true;
    }, ANN);
    await t.eval(() => _syncProgress());
    assert.deepEqual(t.bridge.invokes('get_unsent_progress'), []);
    assert.deepEqual(t.backend.requests.filter((r) => r.method === 'POST'), []);
  });

  test('another player signed in during a sync: nothing more is sent, and nothing marked for the new player', async () => {
    const gate = pending();
    const { t, held } = await syncPage({ backend: { 'POST /playtime': gate, 'POST /achievements': { json: { accepted: 1 } } } });
    const sync = t.eval(() => _syncProgress());
    await gate.until(1);
    await t.eval(() => (currentUser = { username: 'bob', token: 'bearer-bob', id: 5 }));
    gate.resolve({ json: { accepted: 2 } });
    await sync;
    // ann's sessions went with her token; the host, now bob's, is told nothing.
    assert.deepEqual(t.bridge.invokes('mark_progress_sent'), []);
    assert.equal(held.sessions.length, 2);
    assert.equal(t.backend.requestsTo('/achievements').length, 0);
  });

  test('sign-in, an achievement and a session that ends each start a sync', async () => {
    const { t, held } = await syncPage({ user: null, backend: { 'POST /playtime': { json: { accepted: 2 } }, 'POST /achievements': { json: { accepted: 1 } } } });
    await t.eval((u) => saveSession(u), ANN);
    await until(() => held.sessions.length === 0 && held.achievements.length === 0, { what: 'the sync after sign-in' });
    for (const [event, payload] of [
      ['achievement', { id: 'x', title: 'Ещё' }],
      ['playtime_changed', { game_id: 3, running: false }],
    ]) {
      const before = t.bridge.invokes('get_unsent_progress').length;
      await t.bridge.emit(event, payload);
      await until(() => t.bridge.invokes('get_unsent_progress').length > before, { what: `a sync after ${event}` });
    }
    // A game that starts sends nothing.
    const before = t.bridge.invokes('get_unsent_progress').length;
    await t.bridge.emit('playtime_changed', { game_id: 3, running: true });
    await t.eval(() => _syncRunning);
    assert.equal(t.bridge.invokes('get_unsent_progress').length, before);
  });
});
