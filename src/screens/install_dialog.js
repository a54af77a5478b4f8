// Install dialog: the library's modal for one game of the catalogue, in the mode the
// library chose (_pendingIdx, _pendingInstallMode): install, update or launch. It
// starts the host's install job and follows its events, launches, checks and repairs
// an installed game's files, and uninstalls games. A game with a run in progress
// opens onto that run. Without the host (a plain browser) a run is played.
//
// Before the player confirms, the dialog shows what the install takes (the download
// and the files on disk, from the catalogue or else read by the host from the
// archive's end) and each disk's free bytes; a disk without room for the files is
// marked and refused with the text the host's own check would end the install with.
//
// Every text that comes from the server or the host reaches the page through
// textContent, properties or style values.
//
// The dialog holds the keyboard while it is open: the focus starts on its main button
// (or "Отмена" during a run), Tab stays inside, Escape closes it unless a run is
// shown, and the focus goes back to the card it was opened from. A screen reader hears
// the run's stage and each tenth of its progress.

const _INSTALL_SUB_DEFAULT = 'Выберите параметры установки';
const _GAMES_FOLDER = '/VidAdavevuz/Games/';
const _MI_STAGE_TEXT = { queued: 'В очереди...', downloading: 'Скачивание...', extracting: 'Распаковка...' };
const _SIMULATED_TICK_MS = 120;
// The host's refusal of a second run of one game.
const _RUN_ALREADY_GOING = 'Установка уже идёт';
const _RUN_CANCELLED = 'Установка отменена';
const _MSG_RECORD_NOT_SAVED = 'Не удалось сохранить запись об установке: ';
// Why install and update cannot start while the launcher works offline.
const _MSG_OFFLINE = 'Нет подключения к серверу';
// What a run was started for, kept for this window's life under this prefix and the
// game id, so that a reloaded page can still finish a run it follows again.
const _RUN_NOTE_KEY = 'orv_install_run_';

// Install runs this page follows, by game id as text. A run outlives the dialog and
// the screen: { gameId, path ('' when unknown), kind ('install', 'update' or
// 'repair'), entry, last (what the progress view shows: pct, pctText, stage), ended,
// stops (removers of its listeners), timer (of a played run) }.
const _installRuns = new Map();

function _miEl(id) {
  return document.getElementById(id);
}

function _miShow(id, shown) {
  const el = _miEl(id);
  if (el) el.classList.toggle('hidden', !shown);
}

function _miSetText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

// Writes a style value only when it changes: a burst of progress events then
// costs no style work beyond the values that moved, and nothing is read back.
function _miSetStyle(el, prop, value) {
  if (el && el.style[prop] !== value) el.style[prop] = value;
}

function _miPendingGame() {
  const games = _libCatalogue();
  if (_pendingIdx === null || !games.length) return null;
  return games[_libWrap(_pendingIdx, games.length)] || null;
}

// True while the dialog is given to the game of this run.
function _miShowsRun(run) {
  const g = _miPendingGame();
  return g !== null && String(g.id) === String(run.gameId);
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

// Install folder name: every character but ASCII letters, digits, "_" and "-"
// becomes "_", one for one.
function _installFolderName(title) {
  const name = title === undefined || title === null || title === '' ? 'Game' : String(title);
  return name.replace(/[^A-Za-z0-9_-]/gu, '_');
}

function _stripTrailingSlashes(disk) {
  return String(disk).replace(/[\\/]+$/, '');
}

// The latest disk-row build; an older one that answers late changes nothing.
let _diskRowBuild = 0;

// What the latest disk row knows: { build, g, folder, sizes: { downloadSize,
// installSize } (bytes, null while unknown), disks: [{ disk, freeBytes }], selected
// (a disk name, null until the row is built) }.
let _miRoom = null;

// Archive sizes the host has read from archives' ends, by address: a promise of
// { downloadSize, installSize }, or of null when the host could not tell (then asked
// again at the next opening).
const _askedArchiveSizes = new Map();

// Entry g's sizes as the catalogue gives them (`downloadSize`, `installSize`).
function _catalogueSizes(g) {
  return { downloadSize: _byteCount(g.downloadSize), installSize: _byteCount(g.installSize) };
}

function _archiveSizesOf(url) {
  if (!_askedArchiveSizes.has(url)) {
    _askedArchiveSizes.set(
      url,
      _hostArchiveSizes(url).then((sizes) => {
        if (!sizes) _askedArchiveSizes.delete(url);
        return sizes;
      })
    );
  }
  return _askedArchiveSizes.get(url);
}

// A catalogue without the sizes: the host reads them from the archive's end on the
// server, and the row shows them once they come.
function _completeSizes(room) {
  const url = room.g.downloadUrl || room.g.zipUrl || '';
  if (!url || !_hasBridge() || (room.sizes.downloadSize !== null && room.sizes.installSize !== null)) return;
  _archiveSizesOf(url).then((sizes) => {
    if (!sizes || _miRoom !== room) return;
    if (room.sizes.downloadSize === null) room.sizes.downloadSize = sizes.downloadSize;
    if (room.sizes.installSize === null) room.sizes.installSize = sizes.installSize;
    _paintRoom(room);
  });
}

function _samePath(a, b) {
  const norm = (p) => String(p).replace(/\\/g, '/').replace(/\/+$/, '');
  return norm(a) === norm(b);
}

function _diskPath(room, disk) {
  return disk + _GAMES_FOLDER + room.folder;
}

// Why an install onto this disk is refused, as the host's free-space check words it
// before unpacking (the unpacked size against the disk's free bytes); null when it
// fits or nothing is known. The installed game's own folder is left to the host:
// there the files an update replaces count as free.
function _diskRefusal(room, d) {
  const needed = room.sizes.installSize;
  if (needed === null || d.freeBytes === null || d.freeBytes >= needed) return null;
  if (room.g.installPath && _samePath(room.g.installPath, _diskPath(room, d.disk))) return null;
  return _notEnoughSpaceText(needed, d.freeBytes);
}

// Shows the sizes and, on each disk button, its free bytes; a disk without room is
// marked (⚠, colour) and told to assistive technology as unavailable, with the reason.
function _paintRoom(room) {
  _miSetText(_miEl('mi-size'), _installSizeText(room.sizes.downloadSize, room.sizes.installSize));
  const row = _miEl('mi-disks');
  if (!row || !room.selected) return;
  for (const b of row.querySelectorAll('.mi-disk')) {
    const d = room.disks.find((x) => x.disk === b._disk);
    const refusal = _diskRefusal(room, d);
    const selected = d.disk === room.selected;
    b.classList.toggle('selected', selected);
    b.setAttribute('aria-pressed', String(selected));
    b.classList.toggle('mi-disk-full', refusal !== null);
    const free = b.querySelector('.mi-disk-free');
    if (free) _miSetText(free, (refusal ? '⚠ ' : '') + _diskFreeText(d.freeBytes));
    const why = b._why;
    _miSetText(why, refusal || '');
    if (refusal) {
      b.setAttribute('aria-disabled', 'true');
      b.setAttribute('aria-describedby', why.id);
    } else {
      b.removeAttribute('aria-disabled');
      b.removeAttribute('aria-describedby');
    }
  }
}

// Selects a disk and puts its folder into the path.
function _selectDisk(room, disk) {
  room.selected = disk;
  const path = _diskPath(room, disk);
  const input = _miEl('mi-path');
  if (input) input.value = path;
  const preview = _miEl('mi-path-preview');
  const value = preview && preview.querySelector('.mi-path-value');
  if (value) value.textContent = path;
  _paintRoom(room);
}

// The player picks a disk: one without room is refused with the host's text, and the
// selection stays.
function _chooseDisk(room, disk) {
  if (_miRoom !== room) return;
  const refusal = _diskRefusal(room, room.disks.find((d) => d.disk === disk));
  if (refusal) showToast(refusal, 'error');
  else _selectDisk(room, disk);
}

// One button of the disk row: the disk's name, and its free bytes when known.
function _diskButton(room, d, index) {
  const b = _el('button', { type: 'button', className: 'mi-disk', on: { click: () => _chooseDisk(room, d.disk) } });
  b.append(_el('span', { className: 'mi-disk-name', text: d.disk }));
  // A space between the two, for the button's name as a screen reader says it.
  if (d.freeBytes !== null) b.append(' ', _el('span', { className: 'mi-disk-free' }));
  b._disk = d.disk;
  b._why = _el('span', { className: 'sr-only', id: 'mi-disk-why-' + index });
  return b;
}

// Fills the disk row; the first disk with room is selected (else the first) and gives
// the install path. Until the row is built the main button stays disabled, so no
// install starts without a folder. The sizes come from the catalogue, else from the
// host, which may answer after the row is built.
async function _buildDiskSelector(g) {
  const build = ++_diskRowBuild;
  const room = { build, g, folder: _installFolderName(g.title), sizes: _catalogueSizes(g), disks: [], selected: null };
  _miRoom = room;
  const row = _miEl('mi-disks');
  const action = _miEl('mi-action-btn');
  if (action) action.disabled = true;
  if (row) row.textContent = 'Загрузка дисков...';
  _paintRoom(room);
  _completeSizes(room);

  const disks = (await _hostDisks()).map((d) => ({ disk: _stripTrailingSlashes(d.disk), freeBytes: d.freeBytes }));
  if (build !== _diskRowBuild) return;
  room.disks = disks;
  if (!row) return;
  const buttons = disks.map((d, i) => _diskButton(room, d, i));
  row.replaceChildren(...buttons, ...buttons.map((b) => b._why));
  // When no disk has room the first is selected all the same, and the install is
  // refused with the reason.
  _selectDisk(room, (disks.find((d) => !_diskRefusal(room, d)) || disks[0]).disk);
  if (action) action.disabled = false;
  _dialogFocusReady(_miEl('modal-install'), action);
}

// The refusal of the selected disk of entry g's row, or null.
function _selectedDiskRefusal(g) {
  const room = _miRoom;
  if (!room || String(room.g.id) !== String(g.id) || !room.selected) return null;
  return _diskRefusal(room, room.disks.find((d) => d.disk === room.selected));
}

// Heading and subheading of the dialog for entry g in a mode.
function _fillDialogHeader(g, mode) {
  const title = _plainText(g.title);
  const localVer = _versionOrDefault(g.installedVersion);
  const serverVer = _versionOrDefault(g.version);
  if (mode === 'launch') {
    _miSetText(_miEl('mi-title'), title);
    _miSetText(_miEl('mi-sub'), `v${localVer} · Установлена`);
  } else if (mode === 'update') {
    _miSetText(_miEl('mi-title'), 'Обновление: ' + title);
    _miSetText(_miEl('mi-sub'), `Установлено: v${localVer}  →  Новая: v${serverVer}`);
  } else {
    _miSetText(_miEl('mi-title'), 'Установка: ' + title);
    _miSetText(_miEl('mi-sub'), 'Выберите диск для установки');
  }
}

// True when the dialog's mode needs the backend and the launcher works offline.
function _miNeedsLink(mode) {
  return mode !== 'launch' && _workingOffline;
}

// Fills the dialog for entry g in a mode and shows it at once; resolves once its disk
// row is built, and until then the main button stays disabled. Offline, install and
// update are disabled with the reason; in update mode the installed version can be
// played all the same.
async function _openInstallModal(g, mode) {
  const installed = mode !== 'install';
  const offline = _miNeedsLink(mode);
  _fillDialogHeader(g, mode);
  _miShow('mi-progress-wrap', false);
  _miShow('mi-btns', true);
  _miShow('mi-action-btn', true);
  const action = _miEl('mi-action-btn');
  if (action) action.disabled = offline;
  _miSetText(_miEl('mi-offline'), _MSG_OFFLINE);
  _miShow('mi-offline', offline);
  _miShow('mi-play-btn', mode === 'update');
  const buttons = _miEl('mi-btns');
  if (buttons) buttons.classList.toggle('mi-btns-update', mode === 'update');
  _miShow('mi-uninstall-btn', installed);
  // Checking the files needs the host.
  _miShow('mi-tools', installed && _hasBridge());
  // Offline there is nothing to install, so no disk to choose.
  const choosing = mode !== 'launch' && !offline;
  _miShow('mi-body', choosing);
  _miSetText(_miEl('mi-action-btn'), { install: '▶ Установить', update: '⬆ Обновить', launch: '▶ Запустить' }[mode]);
  // Without a disk row to build, one still being built for an earlier opening no
  // longer counts.
  if (!choosing) _diskRowBuild++;
  _showPlaytimePanel(installed ? g : null);
  _showInstallModal();
  if (choosing) await _buildDiskSelector(g);
}

// Shows the dialog and gives it the keyboard: the main button, or while that waits for
// the disk row (or stays disabled offline) "▶ Играть" or "Отмена", else the first
// control; the main button takes over once the disk row is built.
function _showInstallModal() {
  _miShow('modal-install', true);
  _dialogOpened(_miEl('modal-install'), {
    close: _closeInstallByKey,
    focus: () => ['mi-action-btn', 'mi-play-btn', 'mi-cancel-btn'].map(_miEl).find((b) => b && _isShown(b) && !b.disabled),
    fallback: _centredCard,
  });
}

// Escape and the gamepad's B: closes the dialog, except while it shows a run.
function _closeInstallByKey() {
  const progress = _miEl('mi-progress-wrap');
  if (progress && !progress.classList.contains('hidden')) return;
  closeInstallModal();
}

function closeInstallModal() {
  _miShow('modal-install', false);
  _dialogClosed(_miEl('modal-install'));
  _pendingIdx = null;
  _pendingInstallMode = 'install';
  _miShow('mi-uninstall-btn', false);
  _miShow('mi-play-btn', false);
  _miShow('mi-offline', false);
  _miShow('mi-tools', false);
  _showPlaytimePanel(null);
  _miSetText(_miEl('mi-sub'), _INSTALL_SUB_DEFAULT);
}

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------

function _rememberRunNote(run) {
  try {
    sessionStorage.setItem(_RUN_NOTE_KEY + run.gameId, JSON.stringify({ path: run.path, kind: run.kind }));
  } catch (e) {
    // Without the note a reloaded page cannot record this run's folder.
  }
}

function _runNote(gameId) {
  try {
    const note = JSON.parse(sessionStorage.getItem(_RUN_NOTE_KEY + gameId));
    return _isPlainObject(note) ? note : null;
  } catch (e) {
    return null;
  }
}

function _forgetRunNote(gameId) {
  try {
    sessionStorage.removeItem(_RUN_NOTE_KEY + gameId);
  } catch (e) {
    // Nothing kept.
  }
}

// A new run of entry g's install into path; the game shows as installing.
function _newRun(g, path, kind) {
  const run = {
    gameId: g.id,
    path,
    kind,
    entry: g,
    last: { pct: 0, pctText: '0%', stage: 'Подготовка...' },
    ended: false,
    stops: [],
    timer: null,
  };
  _installRuns.set(String(g.id), run);
  g.installing = true;
  g.progress = 0;
  return run;
}

// Ends a run: its listeners go, and no later event of it is acted on.
function _endInstallRun(run) {
  run.ended = true;
  if (run.timer) clearInterval(run.timer);
  for (const stop of run.stops) {
    try {
      Promise.resolve(stop()).catch(() => {});
    } catch (e) {
      // Already gone.
    }
  }
  run.stops = [];
  if (_installRuns.get(String(run.gameId)) === run) _installRuns.delete(String(run.gameId));
  _forgetRunNote(run.gameId);
}

// Listens to the host's events for a run; resolves once both listeners are in place.
async function _listenToRun(run) {
  const stops = await Promise.all([
    _hostListen('install_progress', (e) => _onInstallProgress(run, e)),
    _hostListen('install_failed', (e) => _onInstallFailed(run, e)),
  ]);
  if (run.ended) stops.forEach((stop) => Promise.resolve(stop()).catch(() => {}));
  else run.stops = stops;
}

// Follows a run that the host has and this page does not (the page was reloaded, or
// lost track of it): the folder and kind come from the run's note when there is one.
function _attachRun(g, status) {
  const note = _runNote(g.id);
  const run = _newRun(g, note && typeof note.path === 'string' ? note.path : '', note && note.kind ? String(note.kind) : 'install');
  _applyProgress(run, status.stage, status.percent);
  _listenToRun(run).catch(() => {});
  return run;
}

// The dialog onto a run in progress of entry g: when this page or the host runs an
// install of g, shows it (progress and "Отмена") and answers true; a stale
// installing flag is cleared and false answered.
async function _openRunningInstall(idx, g) {
  const key = String(g.id);
  const flagged = g.installing === true;
  let run = _installRuns.get(key);
  if (!run && _hasBridge()) {
    const status = await _hostInstallStatus(g.id);
    run = _installRuns.get(key) || (status ? _attachRun(g, status) : null);
  }
  if (!run) {
    if (flagged) {
      g.installing = false;
      g.progress = 0;
      _buildCarousel();
    }
    return false;
  }
  if (!flagged) {
    // The card shows the run from now on.
    g.installing = true;
    g.progress = run.last.pct;
    _buildCarousel();
  }
  const mode = run.kind === 'install' ? 'install' : 'update';
  _pendingIdx = idx;
  _pendingInstallMode = mode;
  _fillDialogHeader(g, mode);
  _miShow('mi-uninstall-btn', false);
  _showProgressView(run);
  _showInstallModal();
  return true;
}

// The progress view: no settings and no buttons but "Отмена"; the dialog cannot be
// closed while the run lasts.
function _showProgressView(run) {
  _miShow('mi-body', false);
  _miShow('mi-btns', false);
  _miShow('mi-tools', false);
  _miShow('mi-progress-wrap', true);
  const cancel = _miEl('mi-cancel-btn');
  if (cancel) cancel.disabled = false;
  _paintRun(run);
  // The button that started the run is gone: the keyboard goes to "Отмена".
  const modal = _miEl('modal-install');
  const active = document.activeElement;
  const lost = !active || active === document.body || (modal && modal.contains(active) && !_isShown(active));
  if (cancel && modal && !modal.classList.contains('hidden') && lost) cancel.focus();
}

// Shows a run's progress in the dialog, when it shows the run, and on every card of
// the game (with a short catalogue a game has several).
function _paintRun(run) {
  const { pct, pctText, stage, speed } = run.last;
  if (_miShowsRun(run)) {
    _miSetStyle(_miEl('mi-bar'), 'width', pct + '%');
    _miSetText(_miEl('mi-pct-label'), pctText);
    _miSetText(_miEl('mi-speed-label'), speed || '');
    _miSetText(_miEl('mi-stage-label'), stage);
    const track = _miEl('mi-bar') && _miEl('mi-bar').parentElement;
    const now = String(Math.round(pct));
    if (track && track.getAttribute('aria-valuenow') !== now) track.setAttribute('aria-valuenow', now);
  }
  _paintCardProgress(_libEntryById(run.gameId) || run.entry, pct, pctText);
}

// `speed`: the download's speed and time left as shown ("12,3 МБ/с · осталось ≈ 2 мин").
function _applyProgress(run, stage, percent, pctText, speed = '') {
  const pct = percent ?? 0;
  const entry = _libEntryById(run.gameId) || run.entry;
  entry.progress = pct;
  run.last = { pct, pctText: pctText ?? pct + '%', stage: _MI_STAGE_TEXT[stage] || 'Готово!', speed };
  _paintRun(run);
  if (stage !== 'done') _announceRun(run);
}

// Tells a screen reader how the run the dialog shows goes: a new stage with its
// percentage, then each new whole ten per cent; the events in between are not said
// (the end is said by its toast).
function _announceRun(run) {
  const modal = _miEl('modal-install');
  if (!_miShowsRun(run) || !modal || modal.classList.contains('hidden')) return;
  const ten = Math.floor((Number(run.last.pct) || 0) / 10) * 10;
  const said = run.said || { stage: null, ten: -1 };
  if (run.last.stage !== said.stage) _announce(run.last.stage + ' ' + ten + '%');
  else if (ten > said.ten) _announce(ten + '%');
  else return;
  run.said = { stage: run.last.stage, ten };
}

// An event's payload when it is an object.
function _eventPayload(event) {
  const p = _hostEventValue(event);
  return _isPlainObject(p) ? p : null;
}

function _onInstallProgress(run, event) {
  if (run.ended) return;
  const p = _eventPayload(event);
  if (!p || String(p.game_id) !== String(run.gameId)) return;
  const speed = p.stage === 'downloading' ? _speedLine(p.bytes_per_second, p.seconds_left) : '';
  _applyProgress(run, p.stage, p.percent, undefined, speed);
  // "done" is finished by the page's one completion listener (downloads.js).
}

// The host's failure of a run (a cancelled run among them); other games' are not ours.
function _onInstallFailed(run, event) {
  if (run.ended) return;
  const p = _eventPayload(event);
  if (!p || String(p.game_id) !== String(run.gameId)) return;
  _failInstall(run, 'Ошибка установки: ' + _plainText(p.message));
}

// What entry g's install fields become once a run into path succeeds.
function _installedFields(g, path) {
  const fields = { installedVersion: _versionOrDefault(g.version) };
  if (path) {
    fields.installPath = path;
    fields.execPath = path + '\\' + (g.exe ? String(g.exe) : `${g.title ?? 'Game'}.exe`);
  }
  return fields;
}

// The install record of entry g after a successful run into path.
function _recordAfterRun(g, path) {
  return _installRecordOf({ ...g, ..._installedFields(g, path) });
}

// A successful run: the entry becomes installed and its record is stored.
function _finishInstall(run) {
  _endInstallRun(run);
  const g = _libEntryById(run.gameId) || run.entry;
  g.installed = true;
  g.installing = false;
  Object.assign(g, _installedFields(g, run.path));
  if (_miShowsRun(run)) closeInstallModal();
  _buildCarousel();
  const done = { install: `${g.title} установлена!`, update: `${g.title} обновлена до v${g.installedVersion}!`, repair: `${g.title} восстановлена!` };
  showToast(done[run.kind] || done.install, 'success');
  if (_hasBridge()) _saveInstallRecord(run, g);
}

// Stores the install record; a failure is told, since the install would otherwise
// be forgotten at the next start.
function _saveInstallRecord(run, g) {
  if (!run.path) {
    showToast(_MSG_RECORD_NOT_SAVED + 'папка установки неизвестна', 'error');
    return;
  }
  _storeInstallRecord(g).catch((e) => showToast(_MSG_RECORD_NOT_SAVED + _errorText(e), 'error'));
}

function _failInstall(run, toast) {
  _endInstallRun(run);
  const g = _libEntryById(run.gameId) || run.entry;
  g.installing = false;
  if (_miShowsRun(run)) closeInstallModal();
  _buildCarousel();
  showToast(toast, 'error');
}

// install_game refused: the host runs this game's install already (the dialog then
// follows that job), or the job did not start.
async function _onInstallRefused(run, e) {
  if (run.ended) return;
  const text = _errorText(e);
  if (text !== _RUN_ALREADY_GOING) {
    _failInstall(run, 'Ошибка: ' + text);
    return;
  }
  showToast('Ошибка: ' + text, 'error');
  const status = await _hostInstallStatus(run.gameId);
  if (status && !run.ended) _applyProgress(run, status.stage, status.percent);
}

// Without the host the install is played: the percentage grows by 1 to 5 every
// 120 ms up to 100, and the game is then marked installed for this page only.
function _simulateInstall(run) {
  let pct = 0;
  run.timer = setInterval(() => {
    pct = Math.min(100, pct + 1 + Math.random() * 4);
    _applyProgress(run, pct < 80 ? 'downloading' : 'extracting', pct, Math.round(pct) + '%');
    if (pct < 100) return;
    _endInstallRun(run);
    const entry = _libEntryById(run.gameId) || run.entry;
    entry.installed = true;
    entry.installing = false;
    if (_miShowsRun(run)) closeInstallModal();
    _buildCarousel();
    showToast(`${entry.title} установлена!`, 'success');
  }, _SIMULATED_TICK_MS);
}

// Starts a run of entry g's install into path: the progress view replaces the
// settings, then the host's job starts (once both listeners are in place).
async function _beginRun(g, path, kind) {
  const url = g.downloadUrl || g.zipUrl || '';
  if (!url) {
    showToast('Сервер не предоставил ссылку для скачивания', 'error');
    return;
  }
  const run = _newRun(g, path, kind);
  _rememberRunNote(run);
  _showProgressView(run);
  _buildCarousel();
  if (!_hasBridge()) {
    _simulateInstall(run);
    return;
  }
  try {
    await _listenToRun(run);
  } catch (e) {
    _failInstall(run, 'Ошибка: ' + _errorText(e));
    return;
  }
  const shortcut = _miEl('mi-shortcut');
  // The dialog does not wait for the job: its outcome comes as events. The record
  // goes along, so that a run the host finishes after a restart is still recorded.
  _hostInstallGame(g.id, url, path, shortcut ? shortcut.checked : true, g.title || 'Game', _recordAfterRun(g, path)).catch((e) =>
    _onInstallRefused(run, e)
  );
}

// ---------------------------------------------------------------------------
// The dialog's buttons
// ---------------------------------------------------------------------------

// The main button: launches, or starts an install or update run.
async function startInstall() {
  const g = _miPendingGame();
  if (!g) return;
  if (_pendingInstallMode === 'launch') {
    closeInstallModal();
    return _launchGame(g);
  }
  // A run of this game is going: the dialog shows it and starts no other.
  if (_installRuns.has(String(g.id))) return;
  if (_miNeedsLink(_pendingInstallMode)) return;
  // The disk row is still being built: there is no folder to install into yet.
  const action = _miEl('mi-action-btn');
  if (action && action.disabled) return;
  const input = _miEl('mi-path');
  const path = (input && input.value.trim()) || g.installPath || '';
  if (!path) {
    showToast('Укажите папку установки', 'error');
    return;
  }
  // A disk without room: the host would refuse it before unpacking; nothing starts.
  const refusal = _selectedDiskRefusal(g);
  if (refusal) {
    showToast(refusal, 'error');
    return;
  }
  return _beginRun(g, path, _pendingInstallMode === 'update' ? 'update' : 'install');
}

// "▶ Играть" of update mode: starts the installed version without updating it.
function playInstalledGame() {
  const g = _miPendingGame();
  if (!g || !g.installed) return;
  closeInstallModal();
  return _launchGame(g);
}

// "Отмена" of a running install. The host stops the job, which then ends with its
// failure event ("Установка отменена"); when the host has no run of the game any
// more, nothing else will come, and the run ends here as cancelled.
async function cancelInstall() {
  const g = _miPendingGame();
  const run = g ? _installRuns.get(String(g.id)) : null;
  if (!run || run.ended) return;
  if (!_hasBridge()) {
    _failInstall(run, 'Ошибка установки: ' + _RUN_CANCELLED);
    return;
  }
  const button = _miEl('mi-cancel-btn');
  if (button) button.disabled = true;
  let cancelled;
  try {
    cancelled = await _hostCancelInstall(run.gameId);
  } catch (e) {
    showToast('Ошибка: ' + _errorText(e), 'error');
    if (button) button.disabled = false;
    return;
  }
  if (cancelled !== true && !run.ended) _failInstall(run, 'Ошибка установки: ' + _RUN_CANCELLED);
}

// Starts the game of entry g; only a failure is shown.
function _launchGame(g) {
  if (!_hasBridge()) {
    showToast(`Запуск: ${g.title}`, 'info');
    return Promise.resolve();
  }
  return _hostLaunchGame(g.execPath || '', g.id).catch((e) => showToast('Ошибка запуска: ' + _errorText(e), 'error'));
}

// "Проверить файлы": the host compares the installed files with what was installed;
// damaged or missing files are repaired after a yes by installing into the same
// folder.
async function verifyGame() {
  const g = _miPendingGame();
  if (!g || !_hasBridge()) return;
  if (!g.installPath) {
    showToast('Путь установки неизвестен', 'error');
    return;
  }
  const installPath = String(g.installPath);
  const button = _miEl('mi-verify-btn');
  const label = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.textContent = 'Проверка...';
  }
  let report;
  try {
    report = await _hostVerifyGame(installPath);
  } catch (e) {
    showToast('Ошибка проверки: ' + _errorText(e), 'error');
    return;
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = label;
    }
  }
  if (!_isPlainObject(report)) {
    showToast('Ошибка проверки: непонятный ответ', 'error');
    return;
  }
  const count = ['missing', 'changed'].reduce((n, key) => n + (Array.isArray(report[key]) ? report[key].length : 0), 0);
  if (count === 0) {
    showToast('Файлы в порядке', 'success');
    return;
  }
  if (_workingOffline) {
    showToast(`Повреждено файлов: ${count}. ${_MSG_OFFLINE}`, 'error');
    return;
  }
  if (!(await _askConfirm(`Повреждено файлов: ${count}. Восстановить?`))) return;
  // The dialog may have been closed, or a run started, while the player was asked.
  if (_miPendingGame() !== g || _installRuns.has(String(g.id))) return;
  await _beginRun(g, installPath, 'repair');
}

// The uninstall button: deletes the game's folder and record after a yes. A folder
// the host could not delete stays installed, card and record alike.
async function uninstallGame() {
  const g = _miPendingGame();
  if (!g) return;
  if (!g.installPath) {
    showToast('Путь установки неизвестен', 'error');
    return;
  }
  const id = g.id;
  const installPath = String(g.installPath);
  if (!(await _askConfirm(`Удалить ${g.title}?\n\nПапка будет удалена: ${installPath}`))) return;
  closeInstallModal();

  if (_hasBridge()) {
    try {
      await _hostUninstallGame(installPath);
    } catch (e) {
      showToast('Ошибка удаления: ' + _errorText(e), 'error');
      return;
    }
  }
  // The folder is gone: so is the game, whatever becomes of its record.
  const entry = _libEntryById(id) || g;
  entry.installed = false;
  entry.installedVersion = null;
  entry.execPath = '';
  entry.installPath = '';
  _buildCarousel();
  if (_hasBridge()) {
    try {
      await _forgetInstallRecord(id);
    } catch (e) {
      showToast('Ошибка удаления: ' + _errorText(e), 'error');
      return;
    }
  }
  showToast(`${entry.title} удалена`, 'success');
}
