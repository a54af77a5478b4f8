// The page test harness itself: fake host bridge and backend routes behave as
// documented, so every page test can rely on them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, reject, hang, malformed, abort, pending, until } from './lib/harness.mjs';

const h = usePageHarness();

test('fake bridge: records invokes and answers values, rejections, functions, unknown commands', async () => {
  const t = await h.open({
    boot: false,
    bridge: {
      is_game_installed: (args) => args.path === 'C:/g.exe',
      launch_game: reject('Путь не указан'),
      uninstall_game: hang(),
    },
  });
  // Only this test's invokes count, not what the page asked for at its start.
  t.bridge.calls.length = 0;
  const got = await t.eval(async () => {
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    return {
      yes: await settle(hostBridge.invoke('is_game_installed', { path: 'C:/g.exe' })),
      no: await settle(hostBridge.invoke('is_game_installed', { path: 'D:/x.exe' })),
      rejected: await settle(hostBridge.invoke('launch_game', { path: '' })),
      unknown: await settle(hostBridge.invoke('no_such_command', {})),
      dflt: await settle(hostBridge.invoke('load_games_data', {})),
      pending: await Promise.race([hostBridge.invoke('uninstall_game', { installPath: 'x' }), new Promise((r) => setTimeout(() => r('still pending'), 300))]),
    };
  });
  assert.deepEqual(got, {
    yes: { ok: true },
    no: { ok: false },
    rejected: { err: 'Путь не указан' },
    unknown: { err: 'unknown command: no_such_command' },
    dflt: { ok: '{}' },
    pending: 'still pending',
  });
  assert.deepEqual(t.bridge.invokes('is_game_installed'), [{ path: 'C:/g.exe' }, { path: 'D:/x.exe' }]);
  assert.equal(t.bridge.calls.length, 6);
});

test('fake bridge: events reach listeners until they unlisten; confirm and openExternal are recorded', async () => {
  const t = await h.open({ boot: false, bridge: {}, confirm: false });
  // The page keeps a listener of its own on install_progress.
  const before = await t.bridge.listening('install_progress');
  await t.eval(async () => {
    window._got = [];
    window._stop = await hostBridge.listen('install_progress', (e) => window._got.push(e));
  });
  assert.equal(await t.bridge.listening('install_progress'), before + 1);
  await t.bridge.emit('install_progress', { game_id: 1, stage: 'downloading', percent: 5 });
  await t.eval(() => window._stop());
  await t.bridge.emit('install_progress', { game_id: 1, stage: 'done', percent: 100 });
  assert.deepEqual(await t.eval(() => window._got), [
    { event: 'install_progress', payload: { game_id: 1, stage: 'downloading', percent: 5 } },
  ]);

  assert.equal(await t.eval(() => hostBridge.confirm('Удалить?')), false);
  t.bridge.setConfirm(true);
  assert.equal(await t.eval(() => hostBridge.confirm('Точно?')), true);
  assert.deepEqual(t.bridge.confirms, ['Удалить?', 'Точно?']);
  await t.eval(() => hostBridge.openExternal('https://example.org/u'));
  assert.deepEqual(t.bridge.opened, ['https://example.org/u']);
});

test('no bridge option: plain browser without hostBridge', async () => {
  const t = await h.open({ boot: false });
  assert.equal(await t.eval(() => typeof window.hostBridge), 'undefined');
});

test('backend routes: status and body, malformed JSON, network failure, no reply', async () => {
  const t = await h.open({
    boot: false,
    backend: {
      'POST /auth/login': (req) => ({ status: 401, json: { error: 'bad ' + JSON.parse(req.body).login } }),
      '/config': malformed(),
      '/news': abort(),
      '/friends': hang(),
    },
  });
  const got = await t.eval(async (base) => {
    const out = {};
    const r1 = await fetch(base + '/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ login: 'ann' }) });
    out.login = [r1.status, await r1.json()];
    out.config = await fetch(base + '/config').then((r) => r.json()).then(() => 'parsed', (e) => e.name);
    out.news = await fetch(base + '/news').then(() => 'reply', (e) => e.name);
    out.friends = await Promise.race([fetch(base + '/friends').then(() => 'reply'), new Promise((r) => setTimeout(() => r('no reply yet'), 500))]);
    out.ping = (await fetch(base + '/ping')).status;
    out.other = (await fetch(base + '/maintenance?x=1')).status;
    return out;
  }, t.backend.base);
  assert.deepEqual(got, {
    login: [401, { error: 'bad ann' }],
    config: 'SyntaxError',
    news: 'TypeError',
    friends: 'no reply yet',
    ping: 200,
    other: 404,
  });
  assert.deepEqual(t.backend.requests.map((r) => `${r.method} ${r.path}`), [
    'POST /auth/login', 'GET /config', 'GET /news', 'GET /friends', 'GET /ping', 'GET /maintenance',
  ]);
});

test('storage seeding applies to the first load only; a reload keeps what the page stored', async () => {
  const t = await h.open({ boot: false, storage: { vidadavevuz_user: '{"username":"ann"}' } });
  assert.equal(await t.eval(() => localStorage.getItem('vidadavevuz_user')), '{"username":"ann"}');
  await t.eval(() => localStorage.removeItem('vidadavevuz_user'));
  await t.page.reload();
  assert.equal(await t.eval(() => localStorage.getItem('vidadavevuz_user')), null);
});

test('pending(): invokes and requests wait until the test settles them, later ones answer at once', async () => {
  const ping = pending();
  const disks = pending();
  const news = pending();
  const t = await h.open({ boot: false, bridge: { ping_server: ping, get_available_disks: disks }, backend: { '/news': news } });
  await t.eval((base) => {
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    window._got = [];
    for (let i = 0; i < 2; i++) settle(hostBridge.invoke('ping_server', { url: 'x' })).then((r) => window._got.push(['ping', r]));
    settle(hostBridge.invoke('get_available_disks', {})).then((r) => window._got.push(['disks', r]));
    fetch(base + '/news').then((r) => r.json()).then((j) => window._got.push(['news', j]));
  }, t.backend.base);
  await ping.until(2);
  await disks.until(1);
  await news.until(1);
  assert.deepEqual([ping.waiting, disks.waiting, news.waiting], [2, 1, 1]);
  assert.deepEqual(await t.eval(() => window._got), []);

  ping.resolve(false);
  disks.reject('нет дисков');
  news.resolve({ json: { articles: [] } });
  await t.page.waitForFunction(() => window._got.length === 4);
  assert.deepEqual(await t.eval(() => window._got.map(([k]) => k).sort()), ['disks', 'news', 'ping', 'ping']);
  assert.deepEqual(await t.eval(() => window._got.filter(([k]) => k === 'ping').map(([, r]) => r)), [{ ok: false }, { ok: false }]);
  assert.deepEqual(await t.eval(() => window._got.find(([k]) => k === 'disks')[1]), { err: 'нет дисков' });
  assert.deepEqual(await t.eval(() => window._got.find(([k]) => k === 'news')[1]), { articles: [] });
  // Settled: a later invoke answers at once with the same outcome.
  assert.equal(await t.eval(() => hostBridge.invoke('ping_server', { url: 'x' })), false);
  assert.equal(ping.waiting, 0);
});

test('toasts are recorded as they are shown, even once gone', async () => {
  const t = await h.open({ boot: false, clock: true });
  await t.pauseClock();
  await t.eval(() => {
    showToast('один');
    showToast('два', 'error');
  });
  await t.page.clock.runFor(5000);
  assert.equal(await t.eval(() => document.querySelectorAll('.toast').length), 0);
  assert.deepEqual(await t.toasts(), [['один', 'info'], ['два', 'error']]);
  await t.forgetToasts();
  await t.eval(() => showToast('три', 'success'));
  await until(async () => (await t.toasts()).length === 1);
  assert.deepEqual(await t.toasts(), [['три', 'success']]);
});

test('screens are recorded as the page asks for them, a short visit and the start-up one included', async () => {
  // Start-up: the splash screen leads on to sign-in once the probe has answered.
  const t = await h.open({ bridge: {} });
  await t.page.waitForFunction(() => currentScreen === 'auth', null, { timeout: 30000 });
  assert.deepEqual(await t.screens(), ['splash', 'auth']);

  const quiet = await h.open({ boot: false });
  assert.deepEqual(await quiet.screens(), []);
  await quiet.navigate('news');
  await quiet.eval(() => navigate('auth'));
  assert.deepEqual(await quiet.screens(), ['news', 'auth']);
  assert.equal(await quiet.eval(() => currentScreen), 'auth');
});
