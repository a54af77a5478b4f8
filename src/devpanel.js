// The developer panel: a console for the people who run the backend. It shows and
// saves the backend configuration, tries styles and scripts live and rebuilds the
// current screen. Every outcome goes to the panel's one-line log, never to a toast.

// Name of the open tab: "config", "css", "js" or "html".
let kzCurrentTab = 'config';

// Files each tab loads when its select holds nothing.
const _KZ_DEFAULT_FILES = { css: 'global.css', js: 'router.js', html: 'screens/splash.html' };

function _kzPanel() {
  return document.getElementById('kz-panel');
}

function kzLog(msg) {
  const line = document.getElementById('kz-log');
  if (line) line.textContent = msg;
  console.log('[KZ]', msg);
}

function toggleKZ() {
  const panel = _kzPanel();
  if (!panel) return;
  if (panel.classList.contains('hidden')) {
    panel.classList.remove('hidden');
    // Restart the slide-up on every show.
    panel.classList.remove('kz-slide-in');
    void panel.offsetWidth;
    panel.classList.add('kz-slide-in');
    kzLog('KZ Panel открыт. F12 или Esc — закрыть.');
    // The keyboard goes with the panel: onto its open tab, and back when it closes.
    _dialogOpened(panel, { close: closeKZ, focus: () => panel.querySelector('.kz-tab.active') });
    if (kzCurrentTab === 'config') kzLoadConfig();
  } else {
    closeKZ();
  }
}

function closeKZ() {
  const panel = _kzPanel();
  if (!panel) return;
  panel.classList.add('hidden');
  _dialogClosed(panel);
}

function kzTab(name) {
  kzCurrentTab = name;
  document.querySelectorAll('#kz-panel .kz-tab').forEach((tab) => {
    const onclick = tab.getAttribute('onclick') || '';
    const active = onclick.includes("'" + name + "'");
    tab.classList.toggle('active', active);
    tab.setAttribute('aria-selected', String(active));
  });
  document.querySelectorAll('#kz-panel .kz-pane').forEach((pane) => {
    pane.classList.toggle('active', pane.id === 'kz-pane-' + name);
  });
  if (name === 'config') kzLoadConfig();
  else kzLoadFile(name);
}

function kzLoadConfig() {
  return _kzLoadEditor('config', async () => {
    try {
      const reply = await _backendRequest('/config', { read: 'text', anyStatus: true });
      return { text: reply.data, log: '✓ Config загружен с сервера' };
    } catch (e) {
      return { text: JSON.stringify(CONFIG, null, 2), log: '⚠ Сервер недоступен — показан локальный config' };
    }
  });
}

async function kzSaveConfig() {
  const editor = document.getElementById('kz-config-editor');
  const text = editor ? editor.value : '';
  try {
    JSON.parse(text);
  } catch (e) {
    kzLog('✗ JSON невалидный: ' + e.message);
    return;
  }
  try {
    await _backendRequest('/admin/config', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-KZ-Key': getKZKey() },
      body: text,
      read: 'none',
    });
  } catch (e) {
    kzLog(e.kind === 'refused' ? '✗ Ошибка сохранения: ' + e.status : '✗ Сервер недоступен');
    return;
  }
  kzLog('✓ Config сохранён на сервере');
  // The library loads the configuration at each visit: shown again, it shows the new one.
  if (currentScreen === 'main') navigate('main');
  else await loadConfig();
}

// The operator's admin key: the one stored under "kz_key", else asked for each time
// (never stored by the page). Empty when the prompt is cancelled.
function getKZKey() {
  let stored = '';
  try {
    stored = localStorage.getItem('kz_key') || '';
  } catch (e) {
    stored = '';
  }
  if (stored) return stored;
  const entered = window.prompt('KZ Admin Key:');
  return entered || '';
}

// The newest load of each editor. While it runs the editor takes no typing, so the
// reply never overwrites what was typed meanwhile; an older reply that comes late
// changes nothing. `read` gives the editor's new text and the log line, or only a
// log line when the editor keeps its text. The log line tells of the load started
// last (the tab in view): one that ends after the player has gone on to another tab
// fills its editor quietly.
const _kzEditorLoads = {};
let _kzLastLoad = 0;

async function _kzLoadEditor(name, read) {
  const editor = document.getElementById('kz-' + name + '-editor');
  const load = (_kzEditorLoads[name] || 0) + 1;
  _kzEditorLoads[name] = load;
  const newest = () => _kzEditorLoads[name] === load;
  const started = ++_kzLastLoad;
  if (editor) {
    editor.readOnly = true;
    editor.setAttribute('aria-busy', 'true');
  }
  try {
    const outcome = await read();
    if (!newest()) return;
    if (editor && outcome.text !== undefined) editor.value = outcome.text;
    if (started === _kzLastLoad) kzLog(outcome.log);
  } finally {
    if (editor && newest()) {
      editor.readOnly = false;
      editor.removeAttribute('aria-busy');
    }
  }
}

function kzLoadFile(type) {
  const select = document.getElementById('kz-' + type + '-file');
  const file = (select && select.value) || _KZ_DEFAULT_FILES[type];
  return _kzLoadEditor(type, async () => {
    try {
      // The time query keeps a cached copy from being used.
      const res = await fetch(file + '?t=' + Date.now());
      return { text: await res.text(), log: '✓ Загружено: ' + file };
    } catch (e) {
      return { log: '✗ Не удалось загрузить: ' + file };
    }
  });
}

function kzApplyCSS() {
  let style = document.getElementById('kz-live-style');
  if (!style) {
    style = document.createElement('style');
    style.id = 'kz-live-style';
    document.head.appendChild(style);
  }
  const editor = document.getElementById('kz-css-editor');
  style.textContent = editor ? editor.value : '';
  kzLog('✓ CSS применён (live preview)');
}

// Runs the editor's text inside this function (direct evaluation): it sees and may
// change every page global, while what it declares stays local to the run.
function kzApplyJS() {
  const editor = document.getElementById('kz-js-editor');
  const code = editor ? editor.value : '';
  try {
    eval(code);
    kzLog('✓ JS выполнен');
  } catch (e) {
    kzLog('✗ JS ошибка: ' + (e && e.message !== undefined ? e.message : String(e)));
  }
}

function kzReloadScreen() {
  navigate(currentScreen);
  kzLog('✓ Экран "' + currentScreen + '" перезагружен');
}
