// Player texts built from sizes, speeds and places in the download queue. The
// free-space refusal is worded, and its sizes are written, exactly as the host writes
// its own (host/src/messages.cpp): a player who is refused a disk here reads the same
// text the install would end with there.

const _BYTES_PER_KIB = 1024;
const _BYTES_PER_MIB = 1024 * 1024;
const _BYTES_PER_GIB = 1024 * _BYTES_PER_MIB;

// Tenths of a unit of `unit` bytes, rounded half up; exact for every whole number of
// bytes a page can hold exactly (below 2^53).
function _sizeTenths(bytes, unit) {
  return Math.floor(bytes / unit) * 10 + Math.floor(((bytes % unit) * 10 + unit / 2) / unit);
}

function _withDecimalComma(tenths, unit) {
  return `${Math.floor(tenths / 10)},${tenths % 10} ${unit}`;
}

// The host's size text: "700,3 МБ", from 1 GiB up "1,5 ГБ" (what would read 1024,0 МБ
// already reads 1,0 ГБ).
function _formatSize(bytes) {
  const mibTenths = _sizeTenths(bytes, _BYTES_PER_MIB);
  if (mibTenths >= 10240) return _withDecimalComma(_sizeTenths(bytes, _BYTES_PER_GIB), 'ГБ');
  return _withDecimalComma(mibTenths, 'МБ');
}

// A size as the install dialog shows it: below 1 MiB in whole КБ (rounded up, so
// that a small file never reads as nothing), else as the host writes it.
function _sizeLabel(bytes) {
  if (bytes < _BYTES_PER_MIB) return `${Math.ceil(bytes / _BYTES_PER_KIB)} КБ`;
  return _formatSize(bytes);
}

// The host's refusal of a disk without room for `needed` bytes.
function _notEnoughSpaceText(needed, available) {
  return `Недостаточно места на диске: нужно ${_formatSize(needed)}, свободно ${_formatSize(available)}`;
}

// The install dialog's line on what an install takes: the archive to download and the
// files on disk; either may be unknown (null).
function _installSizeText(downloadSize, installSize) {
  const parts = [];
  if (downloadSize !== null) parts.push(`Загрузка: ${_sizeLabel(downloadSize)}`);
  if (installSize !== null) parts.push(`На диске: ${_sizeLabel(installSize)}`);
  return parts.length ? '💾 ' + parts.join(' · ') : '💾 Загрузка будет выполнена с сервера';
}

// The free bytes under a disk's name on its button.
function _diskFreeText(freeBytes) {
  return `${_sizeLabel(freeBytes)} свободно`;
}

// The library's notice of a damaged list of installed games: the launcher started a
// new one and kept the old file as `copy` (its full path).
function _damagedRecordsText(copy) {
  return `Список установленных игр был повреждён; копия сохранена: ${copy}`;
}

// The downloads panel's line on what the downloads cache holds (partial archives).
function _downloadCacheText(bytes) {
  return `Кэш загрузок: ${_sizeLabel(bytes)}`;
}

// A waiting run's place in the download queue, 1 for the next: "В очереди: 2-я".
function _queuePositionText(position) {
  return `В очереди: ${position}-я`;
}

// "12,3 МБ/с" from bytes per second; '' while unknown.
function _formatSpeed(bytesPerSecond) {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '';
  return (bytesPerSecond / _BYTES_PER_MIB).toFixed(1).replace('.', ',') + ' МБ/с';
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
