// Install dialog: the library's modal for one game of the catalogue, in the mode the
// library chose (_pendingIdx, _pendingInstallMode): install, update or launch. It
// starts the host's install job, shows the game's run from the list of install runs
// (install_runs.js), launches, checks and repairs an installed game's files, and
// uninstalls games. A game with a run (queued, paused or running) opens onto that run.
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
// (or "Отмена" while it shows a run), Tab stays inside, Escape, the gamepad's B and
// "✕ Закрыть" close it, also while it shows a run (the run goes on, on its card and in
// the downloads panel), and the focus goes back to the card it was opened from. A
// screen reader hears the run's stage and each tenth of its progress.

const _INSTALL_SUB_DEFAULT = 'Выберите параметры установки';
const _GAMES_FOLDER = '/VidAdavevuz/Games/';
const _MI_STAGE_TEXT = { starting: 'Подготовка...', queued: 'В очереди...', downloading: 'Скачивание...', extracting: 'Распаковка...' };
// Why install and update cannot start while the launcher works offline.
const _MSG_OFFLINE = 'Нет подключения к серверу';
// What a screen reader was last told of each game's run: { stage, ten }.
const _runsSaid = new Map();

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

// True while the dialog is open and shows the run of this game (game id as text).
function _miShowsRunOf(key) {
  const g = _miPendingGame();
  const modal = _miEl('modal-install');
  const progress = _miEl('mi-progress-wrap');
  return g !== null && String(g.id) === key && !!modal && !modal.classList.contains('hidden') && !!progress && !progress.classList.contains('hidden');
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
    close: closeInstallModal,
    focus: () => ['mi-action-btn', 'mi-play-btn', 'mi-cancel-btn'].map(_miEl).find((b) => b && _isShown(b) && !b.disabled),
    fallback: _centredCard,
  });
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

// The dialog onto a run of entry g: when the host (or this page) has one, queued,
// paused or running, the dialog shows it and answers true; else false.
async function _openRunningInstall(idx, g) {
  const run = await findInstallRun(g.id);
  if (!run) return false;
  const mode = installRunKind(g.id) === 'install' ? 'install' : 'update';
  _pendingIdx = idx;
  _pendingInstallMode = mode;
  _fillDialogHeader(g, mode);
  _showProgressView(run);
  _showInstallModal();
  return true;
}

// The progress view: no settings, the run's buttons ("Пауза" or "Продолжить" where
// they apply, "Отмена") and "✕ Закрыть", which leaves the run going.
function _showProgressView(run) {
  _miShow('mi-body', false);
  _miShow('mi-tools', false);
  _miShow('mi-offline', false);
  _miShow('mi-progress-wrap', true);
  _miShow('mi-btns', true);
  for (const id of ['mi-uninstall-btn', 'mi-play-btn', 'mi-action-btn']) _miShow(id, false);
  const buttons = _miEl('mi-btns');
  if (buttons) buttons.classList.remove('mi-btns-update');
  const cancel = _miEl('mi-cancel-btn');
  if (cancel) cancel.disabled = false;
  _paintRun(run);
}

// The stage line of a run: where it waits in the queue, that it is paused, or what it
// does.
function _runStageText(run) {
  if (run.state === 'paused') return 'Пауза';
  if (run.stage === 'starting') return _MI_STAGE_TEXT.starting;
  if (run.state === 'queued' || run.stage === 'queued') {
    return Number.isInteger(run.position) && run.position > 0 ? _queuePositionText(run.position) : _MI_STAGE_TEXT.queued;
  }
  return _MI_STAGE_TEXT[run.stage] || 'Готово!';
}

// "Пауза" for a run that waits or downloads, "Продолжить" for a paused one; none
// while the host has yet to tell of the run, while it unpacks, or without the host.
function _pauseButtonText(run) {
  if (!_hasBridge() || run.stage === 'starting') return null;
  if (run.state === 'paused') return 'Продолжить';
  if (run.state === 'queued' || (run.state === 'active' && run.stage === 'downloading')) return 'Пауза';
  return null;
}

// Shows the run in the progress view.
function _paintRun(run) {
  const pct = _runPercent(run);
  _miSetStyle(_miEl('mi-bar'), 'width', pct + '%');
  _miSetText(_miEl('mi-pct-label'), Math.round(pct) + '%');
  const downloading = run.state === 'active' && run.stage === 'downloading';
  _miSetText(_miEl('mi-speed-label'), downloading ? _speedLine(run.bytes_per_second, run.seconds_left) : '');
  _miSetText(_miEl('mi-stage-label'), _runStageText(run));
  const track = _miEl('mi-bar') && _miEl('mi-bar').parentElement;
  const now = String(Math.round(pct));
  if (track && track.getAttribute('aria-valuenow') !== now) track.setAttribute('aria-valuenow', now);
  const pause = _miEl('mi-pause-btn');
  const pauseText = _pauseButtonText(run);
  if (pause) {
    _miSetText(pause, pauseText || '');
    pause.classList.toggle('hidden', pauseText === null);
  }
  _keepFocusInRunView();
}

// A button of the dialog that had the focus has gone (the one that started the run,
// or "Пауза" once the run unpacks): the keyboard goes to "Отмена".
function _keepFocusInRunView() {
  const modal = _miEl('modal-install');
  const cancel = _miEl('mi-cancel-btn');
  if (!modal || modal.classList.contains('hidden') || !cancel) return;
  const active = document.activeElement;
  const lost = !active || active === document.body || (modal.contains(active) && !_isShown(active));
  if (lost) cancel.focus();
}

// Tells a screen reader how the run the dialog shows goes: a new stage with its
// percentage, then each new whole ten per cent; the steps in between are not said
// (nor the start before the host's first word; the end is said by its toast).
function _announceRun(run) {
  if (run.stage === 'starting') return;
  const key = String(run.game_id);
  const stage = _runStageText(run);
  const ten = Math.floor(_runPercent(run) / 10) * 10;
  const said = _runsSaid.get(key) || { stage: null, ten: -1 };
  if (stage !== said.stage) _announce(stage + ' ' + ten + '%');
  else if (ten > said.ten) _announce(ten + '%');
  else return;
  _runsSaid.set(key, { stage, ten });
}

// True while the dialog is given to this game's run (game id as text): open onto it,
// or left behind with the library screen.
function _miGivenToRunOf(key) {
  const g = _miPendingGame();
  if (g === null || String(g.id) !== key) return false;
  const modal = _miEl('modal-install');
  const progress = _miEl('mi-progress-wrap');
  if (!modal || !progress) return true;
  return !modal.classList.contains('hidden') && !progress.classList.contains('hidden');
}

// The dialog follows the runs: the open dialog shows its game's run as it goes (and
// turns to it when one appears), and closes once that run ends.
watchInstallRuns((change) => {
  if (change.type === 'done' || change.type === 'failed') {
    _runsSaid.delete(change.gameId);
    if (_miGivenToRunOf(change.gameId)) closeInstallModal();
    return;
  }
  const g = _miPendingGame();
  const modal = _miEl('modal-install');
  if (!g || !modal || modal.classList.contains('hidden')) return;
  if (change.type === 'step' && change.gameId !== String(g.id)) return;
  const run = installRunOf(g.id);
  if (!run) return;
  if (_miShowsRunOf(String(g.id))) _paintRun(run);
  else _showProgressView(run);
  _announceRun(run);
});

// What entry g's install fields become once a run into path succeeds.
function _installedFields(g, path) {
  const fields = { installedVersion: _versionOrDefault(g.version) };
  if (path) {
    fields.installPath = path;
    fields.execPath = path + '\\' + (g.exe ? String(g.exe) : `${g.title ?? 'Game'}.exe`);
  }
  return fields;
}

// The install record of entry g after a successful run into path: given to the host
// with the run, which writes it once the run is done.
function _recordAfterRun(g, path) {
  return _installRecordOf({ ...g, ..._installedFields(g, path) });
}

// Starts a run of entry g's install into path; the progress view replaces the
// settings as the run joins the list.
function _beginRun(g, path, kind) {
  const url = g.downloadUrl || g.zipUrl || '';
  if (!url) {
    showToast('Сервер не предоставил ссылку для скачивания', 'error');
    return;
  }
  const shortcut = _miEl('mi-shortcut');
  startInstallRun(g, { url, path, shortcut: shortcut ? shortcut.checked : true, kind, record: _recordAfterRun(g, path) });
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
  if (installRunOf(g.id)) return;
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

// "Отмена" of the run shown. When the host stops it, the run ends with its failure
// ("Установка отменена"); when the host did not (the run had already committed its
// files, or it had none), nothing changes: a committed run's "done" follows.
async function cancelInstall() {
  const g = _miPendingGame();
  if (!g || !installRunOf(g.id)) return;
  const button = _miEl('mi-cancel-btn');
  if (button) button.disabled = true;
  let stopped = false;
  try {
    stopped = await cancelInstallRun(g.id);
  } catch (e) {
    showToast('Ошибка: ' + _errorText(e), 'error');
  }
  if (!stopped && button) button.disabled = false;
}

// "Пауза" and "Продолжить" of the run shown; the queue tells the run's new state.
async function pauseOrResumeInstall() {
  const g = _miPendingGame();
  const run = g ? installRunOf(g.id) : null;
  if (!run || !_hasBridge()) return;
  try {
    await (run.state === 'paused' ? _hostResumeInstall : _hostPauseInstall)(run.game_id);
  } catch (e) {
    showToast('Ошибка: ' + _errorText(e), 'error');
  }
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
  if (_miPendingGame() !== g || installRunOf(g.id)) return;
  _beginRun(g, installPath, 'repair');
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
