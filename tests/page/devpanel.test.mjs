// Developer panel: configuration view and save, live styles and scripts, screen reload.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, abort, pending, until } from './lib/harness.mjs';

const h = usePageHarness();

const logText = (t) => t.eval(() => document.getElementById('kz-log').textContent);
const editorText = (t, id) => t.eval((i) => document.getElementById(i).value, id);
// An editor's [readOnly, aria-busy]: [true, 'true'] while its text loads.
const editorBusy = (t, id) =>
  t.eval((i) => {
    const editor = document.getElementById(i);
    return [editor.readOnly, editor.getAttribute('aria-busy')];
  }, id);
const panelShown = (t) =>
  t.eval(() => !document.getElementById('kz-panel').classList.contains('hidden'));

// With boot: false the page's start-up (which adds the window key handler) does not
// run; add that same handler so keys behave as in the running launcher.
const installKeys = (t) => t.eval(() => window.addEventListener('keydown', _onGlobalKey));

async function openPanel(t) {
  await installKeys(t);
  await t.page.keyboard.press('F12');
  await t.page.waitForFunction(() => /Config|Сервер|JSON/.test(document.getElementById('kz-log').textContent));
}

// Waits until the log line says something starting with `prefix`.
function logStartsWith(t, prefix) {
  return t.page.waitForFunction(
    (p) => document.getElementById('kz-log').textContent.startsWith(p),
    prefix,
  );
}

describe('config tab', () => {
  test('opening the panel loads the server text as it came', async () => {
    const serverText = '{"games":[{"id":1,"title":"Ёлка"}],"x":  1}';
    const t = await h.open({ boot: false, backend: { 'GET /config': { status: 500, body: serverText } } });
    await t.navigate('auth');
    await openPanel(t);
    assert.equal(await panelShown(t), true);
    assert.equal(await editorText(t, 'kz-config-editor'), serverText);
    assert.equal(await logText(t), '✓ Config загружен с сервера');
  });

  test('backend down: the local CONFIG indented by two spaces and a warning', async () => {
    const t = await h.open({ boot: false, backend: { 'GET /config': abort() } });
    await t.navigate('auth');
    await t.eval(() => {
      CONFIG.games = [{ id: 3, title: 'Local' }];
    });
    await openPanel(t);
    const expected = await t.eval(() => JSON.stringify(CONFIG, null, 2));
    assert.equal(await editorText(t, 'kz-config-editor'), expected);
    assert.match(expected, /\n {2}"/);
    assert.equal(await logText(t), '⚠ Сервер недоступен — показан локальный config');
  });

  test('invalid JSON logs the parser message and sends nothing', async () => {
    const t = await h.open({ boot: false, storage: { kz_key: 'k' } });
    await t.navigate('auth');
    await t.eval(() => {
      document.getElementById('kz-config-editor').value = '{"games": [';
      kzSaveConfig();
    });
    await logStartsWith(t, '✗ JSON невалидный: ');
    const parserMessage = await t.eval(() => {
      try {
        JSON.parse('{"games": [');
      } catch (e) {
        return e.message;
      }
    });
    assert.equal(await logText(t), '✗ JSON невалидный: ' + parserMessage);
    assert.deepEqual(t.backend.requestsTo('/admin/config'), []);
  });

  const keyCases = [
    { name: 'stored key, no prompt', storage: { kz_key: 'stored-key' }, prompt: null, header: 'stored-key', prompts: 0 },
    { name: 'prompted key', storage: {}, prompt: 'typed-key', header: 'typed-key', prompts: 1 },
    { name: 'cancelled prompt', storage: {}, prompt: null, header: '', prompts: 1 },
  ];
  for (const c of keyCases) {
    test(`save sends the editor text unchanged with X-KZ-Key: ${c.name}`, async () => {
      const t = await h.open({
        boot: false,
        storage: c.storage,
        backend: { 'POST /admin/config': { status: 200, json: { ok: true } } },
      });
      await t.navigate('auth');
      let prompts = 0;
      t.page.on('dialog', async (d) => {
        prompts++;
        assert.equal(d.message(), 'KZ Admin Key:');
        if (c.prompt === null) await d.dismiss();
        else await d.accept(c.prompt);
      });
      const text = '{ "games": [] ,"motd":"hi" }';
      await t.eval((x) => {
        document.getElementById('kz-config-editor').value = x;
        kzSaveConfig();
      }, text);
      await logStartsWith(t, '✓ Config сохранён на сервере');
      const [req] = t.backend.requestsTo('/admin/config', 'POST');
      assert.equal(req.body, text);
      assert.equal(req.headers['x-kz-key'], c.header);
      assert.equal(req.headers['content-type'], 'application/json');
      assert.equal(prompts, c.prompts);
      // The key is never kept by the page nor written to the log or console.
      assert.equal(await t.eval(() => localStorage.getItem('kz_key')), c.storage.kz_key ?? null);
      if (c.header) {
        assert.ok(!(await logText(t)).includes(c.header));
        assert.ok(!t.console.some((m) => m.text.includes(c.header)));
      }
    });
  }

  test('save failures: status number, and no reply', async () => {
    const t = await h.open({
      boot: false,
      storage: { kz_key: 'k' },
      backend: { 'POST /admin/config': { status: 403, json: { error: 'no' } } },
    });
    await t.navigate('auth');
    await t.eval(() => {
      document.getElementById('kz-config-editor').value = '{}';
      kzSaveConfig();
    });
    await logStartsWith(t, '✗ Ошибка сохранения: ');
    assert.equal(await logText(t), '✗ Ошибка сохранения: 403');

    t.backend.on('POST /admin/config', abort());
    await t.eval(() => kzSaveConfig());
    assert.equal(await logText(t), '✗ Сервер недоступен');
  });

  test('save while the library is shown rebuilds it; elsewhere only CONFIG changes', async () => {
    const t = await h.open({
      boot: false,
      storage: { kz_key: 'k' },
      backend: { 'POST /admin/config': { status: 200, json: {} } },
    });
    await t.eval(() => {
      window._loads = 0;
      window.loadConfig = async () => {
        window._loads++;
        CONFIG.games = [{ id: 9, title: 'New' }];
      };
      window._mainInits = 0;
    });
    await t.navigate('profile');
    const before = await t.eval(() => document.querySelector('.screen-wrap'));
    await t.eval(() => {
      document.querySelector('.screen-wrap').dataset.mark = 'profile-1';
      document.getElementById('kz-config-editor').value = '{}';
      return kzSaveConfig();
    });
    assert.equal(await t.eval(() => window._loads), 1);
    assert.equal(await t.eval(() => currentScreen), 'profile');
    assert.equal(await t.eval(() => document.querySelector('.screen-wrap').dataset.mark), 'profile-1');
    assert.deepEqual(await t.eval(() => CONFIG.games.map((g) => g.id)), [9]);
    void before;

    await t.navigate('main');
    await t.eval(() => {
      document.querySelector('.screen-wrap').dataset.mark = 'main-1';
      return kzSaveConfig();
    });
    // The library is navigated to again: fresh mark-up replaces the marked one.
    await t.page.waitForFunction(() => {
      const wrap = document.querySelector('.screen-wrap');
      return currentScreen === 'main' && wrap && wrap.dataset.mark !== 'main-1';
    });
  });

  test('the configuration editor takes no typing while it loads; a late older reply changes nothing', async () => {
    const t = await h.open({ boot: false, backend: { 'GET /config': { status: 200, body: '{"v":1}' } } });
    await t.navigate('auth');
    await openPanel(t);
    const busy = () => editorBusy(t, 'kz-config-editor');
    assert.deepEqual(await busy(), [false, null]);

    // A reload (the ↺ button) whose reply the test holds.
    const held = pending();
    t.backend.on('GET /config', held);
    await t.eval(() => {
      window._olderLoad = kzLoadConfig();
    });
    await held.until(1);
    assert.deepEqual(await busy(), [true, 'true']);
    await t.page.focus('#kz-config-editor');
    await t.page.keyboard.type('typed');
    assert.equal(await editorText(t, 'kz-config-editor'), '{"v":1}');

    // A newer load wins and frees the editor.
    t.backend.on('GET /config', { status: 200, body: '{"v":3}' });
    await t.eval(() => kzLoadConfig());
    assert.deepEqual(await busy(), [false, null]);
    assert.equal(await editorText(t, 'kz-config-editor'), '{"v":3}');

    // The held reply fails late: its load would show the local configuration and warn,
    // but it is no longer the newest, so it changes nothing.
    held.resolve(abort());
    await t.eval(() => window._olderLoad);
    assert.equal(await editorText(t, 'kz-config-editor'), '{"v":3}');
    assert.equal(await logText(t), '✓ Config загружен с сервера');
    assert.deepEqual(await busy(), [false, null]);
    await t.page.keyboard.press('End');
    await t.page.keyboard.type(' ');
    assert.equal(await editorText(t, 'kz-config-editor'), '{"v":3} ');
  });
});

describe('file tabs', () => {
  test('switching tabs loads the chosen file and replaces unsaved edits', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    await t.eval(() => toggleKZ());
    await t.eval(() => kzTab('css'));
    await logStartsWith(t, '✓ Загружено: global.css');
    const css = await editorText(t, 'kz-css-editor');
    assert.match(css, /--accent: #8b2fc9/);
    assert.equal(await t.eval(() => kzCurrentTab), 'css');
    assert.equal(
      await t.eval(() => document.querySelector('.kz-pane.active').id),
      'kz-pane-css',
    );

    await t.eval(() => {
      document.getElementById('kz-html-editor').value = 'unsaved edit';
      document.getElementById('kz-html-file').value = 'screens/auth.html';
      kzTab('html');
    });
    await logStartsWith(t, '✓ Загружено: screens/auth.html');
    const html = await editorText(t, 'kz-html-editor');
    assert.ok(html.includes('init_auth'), 'the stand-alone auth screen source is shown');
    assert.ok(!html.includes('unsaved edit'));
  });

  test("a tab's load that ends after the player went on to another tab fills its editor but leaves the log alone", async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    const held = pending();
    t.backend.on('GET /config', held);
    await t.eval(() => toggleKZ());
    await held.until(1);
    await t.eval(() => kzTab('html'));
    await logStartsWith(t, '✓ Загружено: screens/splash.html');

    held.resolve({ status: 200, body: '{"late":1}' });
    await t.page.waitForFunction(() => document.getElementById('kz-config-editor').value === '{"late":1}');
    assert.deepEqual(await editorBusy(t, 'kz-config-editor'), [false, null]);
    assert.equal(await logText(t), '✓ Загружено: screens/splash.html');
  });

  test('the editor takes no typing while its file loads; a late older reply changes nothing', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    // The splash source's replies wait until the test lets them go.
    const held = [];
    await t.page.route(/\/screens\/splash\.html\?t=/, (route) => held.push(route));
    const busy = () => editorBusy(t, 'kz-html-editor');
    await t.eval(() => {
      toggleKZ();
      document.getElementById('kz-html-editor').value = 'before';
      window._olderLoad = kzLoadFile('html'); // splash.html, the select's first file
    });
    await until(() => held.length === 1, { what: 'the splash source requested' });
    assert.deepEqual(await busy(), [true, 'true']);
    await t.page.focus('#kz-html-editor');
    await t.page.keyboard.type('typed');
    assert.equal(await editorText(t, 'kz-html-editor'), 'before');

    // A newer load of the same editor wins, and the editor takes typing again.
    await t.eval(() => {
      document.getElementById('kz-html-file').value = 'screens/auth.html';
      return kzLoadFile('html');
    });
    assert.deepEqual(await busy(), [false, null]);
    assert.ok((await editorText(t, 'kz-html-editor')).includes('init_auth'));
    assert.equal(await logText(t), '✓ Загружено: screens/auth.html');

    // The older reply comes in: its load ends without touching the editor or the log.
    await held[0].continue();
    await t.eval(() => window._olderLoad);
    assert.ok((await editorText(t, 'kz-html-editor')).includes('init_auth'));
    assert.equal(await logText(t), '✓ Загружено: screens/auth.html');
    assert.deepEqual(await busy(), [false, null]);

    // A load that gets no reply says so and leaves the editor usable.
    await t.page.route(/\/screens\/auth\.html\?t=/, (route) => route.abort('failed'));
    await t.eval(() => kzLoadFile('html'));
    assert.equal(await logText(t), '✗ Не удалось загрузить: screens/auth.html');
    assert.deepEqual(await busy(), [false, null]);
  });

  test('files are fetched with a time query so no cached copy is used', async () => {
    const t = await h.open({ boot: false });
    const urls = [];
    t.page.on('request', (r) => urls.push(r.url()));
    await t.navigate('auth');
    await t.eval(() => kzLoadFile('js'));
    assert.ok(urls.some((u) => /\/router\.js\?t=\d+$/.test(u)), urls.join('\n'));
    assert.equal(await logText(t), '✓ Загружено: router.js');
  });

  test('applying CSS twice reuses one live style element', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    await t.eval(() => {
      document.getElementById('kz-css-editor').value = 'body { outline: 3px solid red; }';
      kzApplyCSS();
      document.getElementById('kz-css-editor').value = 'body { outline: 5px solid blue; }';
      kzApplyCSS();
    });
    const styles = await t.eval(() =>
      [...document.querySelectorAll('#kz-live-style')].map((s) => s.parentElement.tagName + ':' + s.textContent),
    );
    assert.deepEqual(styles, ['HEAD:body { outline: 5px solid blue; }']);
    assert.equal(await t.eval(() => getComputedStyle(document.body).outlineWidth), '5px');
    assert.equal(await logText(t), '✓ CSS применён (live preview)');
  });

  test('JS runs against page globals, keeps its own declarations local, reports a throw', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    await t.eval(() => {
      document.getElementById('kz-js-editor').value =
        'let kzScratch = 41; window._seen = currentScreen + ":" + (kzScratch + 1);';
      kzApplyJS();
    });
    assert.equal(await t.eval(() => window._seen), 'auth:42');
    assert.equal(await t.eval(() => typeof kzScratch), 'undefined');
    assert.equal(await logText(t), '✓ JS выполнен');

    await t.eval(() => {
      document.getElementById('kz-js-editor').value = 'throw new Error("boom here")';
      kzApplyJS();
    });
    assert.equal(await logText(t), '✗ JS ошибка: boom here');
  });

  test('reload screen on splash starts the start-up sequence again', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('splash');
    await t.eval(() => {
      window._splashInits = 0;
      const original = init_splash;
      init_splash = function (p) {
        window._splashInits++;
        return original(p);
      };
      kzReloadScreen();
    });
    assert.equal(await logText(t), '✓ Экран "splash" перезагружен');
    await t.page.waitForFunction(() => window._splashInits === 1);
  });
});

describe('keys', () => {
  test('F12 toggles from a text field, Escape closes while typing in an editor', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('auth');
    await installKeys(t);
    await t.page.focus('#a-login');
    await t.page.keyboard.press('F12');
    assert.equal(await panelShown(t), true);
    // The open message is logged first (the config load then overwrites the line).
    await t.page.waitForFunction(() => document.getElementById('kz-log').textContent !== '');
    assert.ok(t.console.some((m) => m.text === '[KZ] KZ Panel открыт. F12 или Esc — закрыть.'));
    assert.equal(
      await t.eval(() => getComputedStyle(document.getElementById('kz-panel')).zIndex),
      '9999',
    );

    await t.page.click('.kz-tab:nth-child(2)');
    // The tab loads its file; the editor takes typing once it is in.
    await t.page.waitForFunction(() => !document.getElementById('kz-css-editor').readOnly);
    await t.page.click('#kz-css-editor');
    await t.page.keyboard.type('a { }');
    await t.page.keyboard.press('Escape');
    assert.equal(await panelShown(t), false);
    // Hiding keeps the editors' text.
    assert.ok((await editorText(t, 'kz-css-editor')).includes('a { }'));

    await t.page.keyboard.press('F12');
    assert.equal(await panelShown(t), true);
    await t.page.keyboard.press('F12');
    assert.equal(await panelShown(t), false);
  });
});
