// The downloads panel. The title bar has a button with the number of runs as its
// badge; it opens the panel, which lists each run of the list of install runs
// (install_runs.js) with its title, progress bar, speed ("12,3 МБ/с") and time left
// ("осталось ≈ 2 мин"), with buttons to pause or resume, cancel and move the run up,
// and holds the limit of all downloads together. While open it says how much the
// downloads cache holds, asked of the host when it opens and after every change of
// the queue.
//
// The panel is a non-modal dialog: Escape or the title-bar button closes it and the
// focus goes back to that button; its buttons are named with the run's title.

const _MIB = 1024 * 1024;
const _DL_STATE_TEXT = { queued: 'В очереди', paused: 'Пауза' };
const _DL_STAGE_TEXT = { downloading: 'Скачивание...', extracting: 'Распаковка...', queued: 'В очереди' };

// ---------------------------------------------------------------------------
// The title-bar button
// ---------------------------------------------------------------------------

const _DOWNLOADS_ICON = 'M5 20h14v-2H5v2zM19 9h-4V3H9v6H5l7 7 7-7z';

function _downloadsLabel(count) {
  return count > 0 ? `Загрузки, в очереди: ${count}` : 'Загрузки';
}

// Mark-up of the title bar's downloads button with its badge.
function downloadsButtonHTML() {
  const count = installRuns().length;
  const badge = count > 0 ? `<div class="badge" aria-hidden="true">${_badgeText(count)}</div>` : '';
  const open = _downloadsPanel() && !_downloadsPanel().classList.contains('hidden');
  return (
    `<button type="button" id="downloads" class="icon-btn" title="Загрузки" aria-label="${_downloadsLabel(count)}" ` +
    `aria-haspopup="dialog" aria-expanded="${open ? 'true' : 'false'}" onclick="toggleDownloadsPanel()">` +
    `<svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false"><path d="${_DOWNLOADS_ICON}"/></svg>${badge}</button>`
  );
}

// Repaints the badge of every downloads button from the queue.
function _refreshDownloadsBadges() {
  const count = installRuns().length;
  document.querySelectorAll('.titlebar .icon-btn#downloads').forEach((button) => {
    let badge = button.querySelector('.badge');
    if (count <= 0) {
      if (badge) badge.remove();
    } else {
      if (!badge) badge = button.appendChild(_el('div', { className: 'badge', aria: { hidden: true } }));
      badge.textContent = _badgeText(count);
    }
    button.setAttribute('aria-label', _downloadsLabel(count));
  });
}

// ---------------------------------------------------------------------------
// The panel
// ---------------------------------------------------------------------------

function _downloadsPanel() {
  return document.getElementById('downloads-panel');
}

function _buildDownloadsPanel() {
  // Text with a decimal keyboard: "1,5" is written with a comma here.
  const limitInput = _el('input', {
    type: 'text',
    inputMode: 'decimal',
    id: 'dl-limit',
    value: '0',
    on: { change: _onLimitChanged },
  });
  const panel = _el(
    'div',
    { id: 'downloads-panel', className: 'downloads-panel hidden', aria: { role: 'dialog', label: 'Загрузки' }, on: { keydown: _onPanelKey } },
    _el('div', { className: 'dl-head' }, _el('h2', { className: 'dl-heading', text: 'Загрузки' }),
      _el('button', { type: 'button', className: 'dl-close', text: '✕', aria: { label: 'Закрыть загрузки' }, on: { click: closeDownloadsPanel } })),
    _el('ul', { id: 'dl-list', className: 'dl-list' }),
    _el('p', { id: 'dl-empty', className: 'dl-empty', text: 'Загрузок нет' }),
    _el('p', { id: 'dl-cache', className: 'dl-cache hidden' }),
    _el('div', { className: 'dl-limit' },
      _el('label', { htmlFor: 'dl-limit', text: 'Ограничение скорости, МБ/с (0 — без ограничения)' }), limitInput)
  );
  document.body.appendChild(panel);
  return panel;
}

function toggleDownloadsPanel() {
  const panel = _downloadsPanel();
  if (panel && !panel.classList.contains('hidden')) closeDownloadsPanel();
  else openDownloadsPanel();
}

async function openDownloadsPanel() {
  const panel = _downloadsPanel() || _buildDownloadsPanel();
  panel.classList.remove('hidden');
  _setDownloadsExpanded(true);
  _renderDownloads();
  const first = panel.querySelector('button, input');
  if (first) first.focus();
  if (!_hasBridge()) return;
  _refreshDownloadCache();
  const [, limit] = await Promise.all([refreshInstallRuns(), _hostDownloadLimit().catch(() => null)]);
  const input = document.getElementById('dl-limit');
  if (input && limit !== null && document.activeElement !== input)
    input.value = String(Math.round((limit / _MIB) * 10) / 10).replace('.', ',');
}

function closeDownloadsPanel() {
  const panel = _downloadsPanel();
  if (!panel || panel.classList.contains('hidden')) return;
  const hadFocus = panel.contains(document.activeElement);
  panel.classList.add('hidden');
  _setDownloadsExpanded(false);
  const button = document.querySelector('#screen-container .titlebar .icon-btn#downloads');
  if (hadFocus && button) button.focus();
}

function _setDownloadsExpanded(open) {
  document.querySelectorAll('.titlebar .icon-btn#downloads').forEach((b) => b.setAttribute('aria-expanded', String(open)));
}

function _onPanelKey(e) {
  if (e.key !== 'Escape') return;
  e.stopPropagation();
  closeDownloadsPanel();
}

// The cache line of the open panel, from the host's answer to the latest question
// (an older answer arriving late changes nothing); hidden while the cache holds
// nothing or the host cannot tell.
let _downloadCacheAsked = 0;
async function _refreshDownloadCache() {
  const panel = _downloadsPanel();
  if (!panel || panel.classList.contains('hidden')) return;
  const asked = ++_downloadCacheAsked;
  const bytes = await _hostDownloadCacheBytes();
  const line = document.getElementById('dl-cache');
  if (!line || asked !== _downloadCacheAsked) return;
  line.textContent = bytes ? _downloadCacheText(bytes) : '';
  line.classList.toggle('hidden', !bytes);
}

// The limit field: megabytes per second, 0 or empty for none; anything else is
// not a limit and changes nothing.
async function _onLimitChanged(e) {
  const text = String(e.target.value).trim().replace(',', '.');
  const value = text === '' ? 0 : Number(text);
  if (!Number.isFinite(value) || value < 0 || !_hasBridge()) return;
  const bytes = Math.round(value * _MIB);
  try {
    await _hostSetDownloadLimit(bytes);
  } catch (err) {
    showToast('Ошибка: ' + _errorText(err), 'error');
  }
}

// One run's row, built anew for every change of the queue.
function _downloadRow(run, index, runs) {
  const title = _plainText(run.title) || 'Игра ' + run.game_id;
  const paused = run.state === 'paused';
  const pct = _runPercent(run);
  const act = (text, label, handler, disabled = false) =>
    _el('button', { type: 'button', className: 'dl-btn', text, disabled, aria: { label: `${label}: ${title}` }, on: { click: handler } });
  const row = _el(
    'li',
    { className: 'dl-run', data: { gameId: String(run.game_id) } },
    _el('div', { className: 'dl-title', text: title }),
    _el('div', { className: 'dl-track', aria: { role: 'progressbar', label: title, valuemin: 0, valuemax: 100, valuenow: Math.round(pct) } },
      _el('div', { className: 'dl-bar', style: { width: pct + '%' } })),
    _el('div', { className: 'dl-state', text: _downloadStateText(run) }),
    _el('div', { className: 'dl-speed', text: _downloadSpeedText(run) }),
    _el('div', { className: 'dl-actions' },
      paused
        ? act('Продолжить', 'Продолжить', () => _downloadAction(_hostResumeInstall, run.game_id))
        : act('Пауза', 'Пауза', () => _downloadAction(_hostPauseInstall, run.game_id), run.stage === 'extracting'),
      act('Отмена', 'Отменить', () => _downloadAction(cancelInstallRun, run.game_id)),
      act('Выше', 'Выше в очереди', () => _moveUp(run.game_id), !_canMoveUp(runs, index)))
  );
  return row;
}

function _downloadStateText(run) {
  return _DL_STATE_TEXT[run.state] || _DL_STAGE_TEXT[run.stage] || '';
}

function _downloadSpeedText(run) {
  return run.state === 'active' ? _speedLine(run.bytes_per_second, run.seconds_left) : '';
}

// Runs waiting (queued or paused) before this one: it can go one place up.
function _canMoveUp(runs, index) {
  const run = runs[index];
  if (!run || run.state === 'active') return false;
  return runs.slice(0, index).some((r) => r.state !== 'active');
}

function _moveUp(gameId) {
  const waiting = installRuns().filter((r) => r.state !== 'active');
  const at = waiting.findIndex((r) => String(r.game_id) === String(gameId));
  if (at <= 0) return;
  return _downloadAction((id) => _hostMoveInstall(id, at - 1), gameId);
}

async function _downloadAction(command, gameId) {
  try {
    await command(gameId);
  } catch (e) {
    showToast('Ошибка: ' + _errorText(e), 'error');
  }
}

function _renderDownloads() {
  const list = document.getElementById('dl-list');
  if (!list) return;
  // The focused control is found again in its new row by its name.
  const focused = list.contains(document.activeElement) ? document.activeElement.getAttribute('aria-label') : null;
  const runs = installRuns();
  list.replaceChildren(...runs.map((run, i) => _downloadRow(run, i, runs)));
  const empty = document.getElementById('dl-empty');
  if (empty) empty.classList.toggle('hidden', runs.length > 0);
  if (focused) {
    const again = Array.from(list.querySelectorAll('button')).find((b) => b.getAttribute('aria-label') === focused && !b.disabled);
    (again || _downloadsPanel().querySelector('.dl-close')).focus();
  }
}

// One step of a run: its row shows it without rebuilding the list.
function _paintDownloadRow(run) {
  const list = document.getElementById('dl-list');
  const row = list && Array.from(list.children).find((li) => li.dataset.gameId === String(run.game_id));
  if (!row) return;
  const pct = _runPercent(run);
  row.querySelector('.dl-bar').style.width = pct + '%';
  const track = row.querySelector('.dl-track');
  if (track.getAttribute('aria-valuenow') !== String(Math.round(pct))) track.setAttribute('aria-valuenow', String(Math.round(pct)));
  _dlSetTextIfChanged(row.querySelector('.dl-state'), _downloadStateText(run));
  _dlSetTextIfChanged(row.querySelector('.dl-speed'), _downloadSpeedText(run));
}

function _dlSetTextIfChanged(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

watchInstallRuns((change) => {
  if (change.type === 'step') {
    _paintDownloadRow(change.run);
    return;
  }
  _refreshDownloadsBadges();
  _renderDownloads();
  // A cancel or a finished install frees cached bytes.
  _refreshDownloadCache();
});
