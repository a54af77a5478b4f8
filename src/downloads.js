// The downloads panel and the one owner of every install run's end.
//
// The host keeps the download queue (install_queue; download_queue events on every
// change, install_progress on every step). The title bar has a button with the
// number of runs as its badge; it opens the panel, which lists each run with its
// title, progress bar, speed ("12,3 МБ/с") and time left ("осталось ≈ 2 мин"), with
// buttons to pause or resume, cancel and move the run up, and holds the limit of
// all downloads together. While open it says how much the downloads cache holds,
// asked of the host when it opens and after every change of the queue.
//
// A run's "done" is handled here for every run, also one that an earlier launcher
// started and this page never saw begin: the install dialog finishes the runs it
// follows; for any other the host gives back the record the run was started with,
// which is stored here.
//
// The panel is a non-modal dialog: Escape or the title-bar button closes it and the
// focus goes back to that button; its buttons are named with the run's title.

const _MIB = 1024 * 1024;
const _DL_STATE_TEXT = { queued: 'В очереди', paused: 'Пауза' };
const _DL_STAGE_TEXT = { downloading: 'Скачивание...', extracting: 'Распаковка...', queued: 'В очереди' };

// The queue as the host last described it, in its order.
let _downloadRuns = [];

// "12,3 МБ/с" from bytes per second; '' while unknown.
function _formatSpeed(bytesPerSecond) {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '';
  return (bytesPerSecond / _MIB).toFixed(1).replace('.', ',') + ' МБ/с';
}

// "осталось ≈ 2 мин" from seconds; '' while unknown.
function _formatTimeLeft(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 60) return `осталось ≈ ${Math.max(1, Math.round(seconds))} с`;
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `осталось ≈ ${minutes} мин`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest ? `осталось ≈ ${hours} ч ${rest} мин` : `осталось ≈ ${hours} ч`;
}

// Speed and time left of a download in one line; '' when neither is known.
function _speedLine(bytesPerSecond, secondsLeft) {
  return [_formatSpeed(bytesPerSecond), _formatTimeLeft(secondsLeft)].filter(Boolean).join(' · ');
}

// ---------------------------------------------------------------------------
// The title-bar button
// ---------------------------------------------------------------------------

const _DOWNLOADS_ICON = 'M5 20h14v-2H5v2zM19 9h-4V3H9v6H5l7 7 7-7z';

function _downloadsLabel(count) {
  return count > 0 ? `Загрузки, в очереди: ${count}` : 'Загрузки';
}

// Mark-up of the title bar's downloads button with its badge.
function downloadsButtonHTML() {
  const count = _downloadRuns.length;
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
  const count = _downloadRuns.length;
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
  const [runs, limit] = await Promise.all([_hostInstallQueue(), _hostDownloadLimit().catch(() => null)]);
  _setDownloadRuns(runs);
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
function _downloadRow(run, index) {
  const title = _plainText(run.title) || 'Игра ' + run.gameId;
  const paused = run.state === 'paused';
  const pct = Math.max(0, Math.min(100, Number(run.percent) || 0));
  const act = (text, label, handler, disabled = false) =>
    _el('button', { type: 'button', className: 'dl-btn', text, disabled, aria: { label: `${label}: ${title}` }, on: { click: handler } });
  const row = _el(
    'li',
    { className: 'dl-run', data: { gameId: String(run.gameId) } },
    _el('div', { className: 'dl-title', text: title }),
    _el('div', { className: 'dl-track', aria: { role: 'progressbar', label: title, valuemin: 0, valuemax: 100, valuenow: Math.round(pct) } },
      _el('div', { className: 'dl-bar', style: { width: pct + '%' } })),
    _el('div', { className: 'dl-state', text: _DL_STATE_TEXT[run.state] || _DL_STAGE_TEXT[run.stage] || '' }),
    _el('div', { className: 'dl-speed', text: run.state === 'active' ? _speedLine(run.bytesPerSecond, run.secondsLeft) : '' }),
    _el('div', { className: 'dl-actions' },
      paused
        ? act('Продолжить', 'Продолжить', () => _downloadAction(_hostResumeInstall, run.gameId))
        : act('Пауза', 'Пауза', () => _downloadAction(_hostPauseInstall, run.gameId), run.stage === 'extracting'),
      act('Отмена', 'Отменить', () => _downloadAction(_hostCancelInstall, run.gameId)),
      act('Выше', 'Выше в очереди', () => _moveUp(run.gameId), !_canMoveUp(index)))
  );
  return row;
}

// Runs waiting (queued or paused) before this one: it can go one place up.
function _canMoveUp(index) {
  const run = _downloadRuns[index];
  if (!run || run.state === 'active') return false;
  return _downloadRuns.slice(0, index).some((r) => r.state !== 'active');
}

function _moveUp(gameId) {
  const waiting = _downloadRuns.filter((r) => r.state !== 'active');
  const at = waiting.findIndex((r) => String(r.gameId) === String(gameId));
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
  list.replaceChildren(..._downloadRuns.map(_downloadRow));
  const empty = document.getElementById('dl-empty');
  if (empty) empty.classList.toggle('hidden', _downloadRuns.length > 0);
  if (focused) {
    const again = Array.from(list.querySelectorAll('button')).find((b) => b.getAttribute('aria-label') === focused && !b.disabled);
    (again || _downloadsPanel().querySelector('.dl-close')).focus();
  }
}

function _setDownloadRuns(runs) {
  _downloadRuns = runs.filter(_isPlainObject);
  _refreshDownloadsBadges();
  _renderDownloads();
  if (_markQueuedRunsOnEntries() && typeof _buildCarousel === 'function') _buildCarousel();
}

// ---------------------------------------------------------------------------
// Runs on the library's cards
// ---------------------------------------------------------------------------

// Games whose cards show a run no install dialog follows (a queue an earlier launcher
// left and this one took up), by id as text.
const _queuedRunCards = new Set();

function _runFollowedByDialog(key) {
  if (typeof _installRuns === 'undefined') return false;
  const run = _installRuns.get(key);
  return Boolean(run && !run.ended);
}

// Marks the library entries of queued runs as installing, with their percentage, and
// clears the mark of a run that left the queue without "done" (cancelled, failed).
// Whether an entry changed. Nothing while the library is not loaded; its next visit
// calls this again.
function _markQueuedRunsOnEntries() {
  if (typeof _libEntryById !== 'function') return false;
  let changed = false;
  const queued = new Set(_downloadRuns.map((r) => String(r.gameId)));
  for (const r of _downloadRuns) {
    const key = String(r.gameId);
    const entry = _libEntryById(key);
    if (!entry || entry.installing === true || _runFollowedByDialog(key)) continue;
    entry.installing = true;
    entry.progress = Math.max(0, Math.min(100, Number(r.percent) || 0));
    _queuedRunCards.add(key);
    changed = true;
  }
  for (const key of [..._queuedRunCards]) {
    if (queued.has(key)) continue;
    _queuedRunCards.delete(key);
    const entry = _libEntryById(key);
    if (!entry || !entry.installing || _runFollowedByDialog(key)) continue;
    entry.installing = false;
    entry.progress = 0;
    changed = true;
  }
  return changed;
}

// A step of a run that only the cards show.
function _paintQueuedRunCard(p) {
  const key = String(p.game_id);
  if (!_queuedRunCards.has(key) || _runFollowedByDialog(key) || typeof _libEntryById !== 'function') return;
  const entry = _libEntryById(key);
  if (!entry || !entry.installing) return;
  const pct = Math.max(0, Math.min(100, Number(p.percent) || 0));
  entry.progress = pct;
  _paintCardProgress(entry, pct, Math.round(pct) + '%');
}

// One step of a run: its row shows it without rebuilding the list.
function _onDownloadStep(p) {
  _paintQueuedRunCard(p);
  const run = _downloadRuns.find((r) => String(r.gameId) === String(p.game_id));
  if (!run || p.stage === 'done') return;
  run.stage = p.stage;
  run.percent = p.percent;
  if (p.stage === 'queued') run.state = run.state === 'paused' ? 'paused' : 'queued';
  else run.state = 'active';
  run.bytesPerSecond = p.bytes_per_second ?? null;
  run.secondsLeft = p.seconds_left ?? null;
  const list = document.getElementById('dl-list');
  const row = list && Array.from(list.children).find((li) => li.dataset.gameId === String(p.game_id));
  if (!row) return;
  const pct = Math.max(0, Math.min(100, Number(p.percent) || 0));
  row.querySelector('.dl-bar').style.width = pct + '%';
  const track = row.querySelector('.dl-track');
  if (track.getAttribute('aria-valuenow') !== String(Math.round(pct))) track.setAttribute('aria-valuenow', String(Math.round(pct)));
  _miSetTextIfChanged(row.querySelector('.dl-state'), _DL_STATE_TEXT[run.state] || _DL_STAGE_TEXT[p.stage] || '');
  _miSetTextIfChanged(row.querySelector('.dl-speed'), _speedLine(run.bytesPerSecond, run.secondsLeft));
}

function _miSetTextIfChanged(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

// ---------------------------------------------------------------------------
// The end of every run
// ---------------------------------------------------------------------------

// A run's "done": the dialog finishes a run it follows; any other is finished here
// from the record the host gives back.
function _onInstallDone(p) {
  const key = String(p.game_id);
  if (typeof _installRuns !== 'undefined') {
    const run = _installRuns.get(key);
    if (run && !run.ended) {
      _applyProgress(run, p.stage, p.percent);
      _finishInstall(run);
      return;
    }
  }
  if (!_isPlainObject(p.record)) return;
  const record = p.record;
  const title = _recordTitle(key, record);
  _hostSaveGameData(Number(p.game_id), record)
    .then(() => showToast(`${title} установлена!`, 'success'))
    .catch((e) => showToast('Не удалось сохранить запись об установке: ' + _errorText(e), 'error'));
  const entry = typeof _libEntryById === 'function' ? _libEntryById(p.game_id) : null;
  _queuedRunCards.delete(key);
  if (entry) {
    Object.assign(entry, _entryWithInstallRecord(entry, record), { installing: false });
    if (typeof _buildCarousel === 'function') _buildCarousel();
  }
}

// The page's listeners, for its whole life.
if (_hasBridge()) {
  let heardQueue = false;
  _hostListen('download_queue', (e) => {
    heardQueue = true;
    const runs = _hostEventValue(e);
    if (Array.isArray(runs)) _setDownloadRuns(runs);
    // A cancel or a finished install frees cached bytes.
    _refreshDownloadCache();
  }).catch(() => {});
  _hostListen('install_progress', (e) => {
    const p = _hostEventValue(e);
    if (!_isPlainObject(p)) return;
    if (p.stage === 'done') _onInstallDone(p);
    else _onDownloadStep(p);
  }).catch(() => {});
  // The queue as it is at the page's start: one an earlier launcher left may already
  // be running, taken up before the page listened. An event heard meanwhile is newer.
  _hostInstallQueue()
    .then((runs) => {
      if (!heardQueue) _setDownloadRuns(runs);
    })
    .catch(() => {});
}
