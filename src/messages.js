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

// ---------------------------------------------------------------------------
// Time played and achievements
// ---------------------------------------------------------------------------

const _MONTHS_OF = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября', 'ноября', 'декабря'];
const _SECONDS_PER_MINUTE = 60;
const _MINUTES_PER_HOUR = 60;

// Time played in whole minutes, rounded down: "12 ч 30 мин", "3 ч", "45 мин";
// "меньше минуты" for a few seconds, "0 мин" for none.
function _playtimeText(seconds) {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  if (s > 0 && s < _SECONDS_PER_MINUTE) return 'меньше минуты';
  const minutes = Math.floor(s / _SECONDS_PER_MINUTE);
  const hours = Math.floor(minutes / _MINUTES_PER_HOUR);
  const rest = minutes % _MINUTES_PER_HOUR;
  if (hours === 0) return `${rest} мин`;
  return rest === 0 ? `${hours} ч` : `${hours} ч ${rest} мин`;
}

// A moment as the player's calendar names it: "сегодня", "вчера", else the day ("5
// марта"), with its year when that is not the current one ("5 марта 2025"); null for
// a text that is no time. `now` is a Date.
function _dayText(iso, now = new Date()) {
  const when = typeof iso === 'string' && iso !== '' ? new Date(iso) : null;
  if (!when || Number.isNaN(when.getTime())) return null;
  const dayStart = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const today = dayStart(now);
  const yesterday = dayStart(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const day = dayStart(when);
  if (day === today) return 'сегодня';
  if (day === yesterday) return 'вчера';
  const text = `${when.getDate()} ${_MONTHS_OF[when.getMonth()]}`;
  return when.getFullYear() === now.getFullYear() ? text : `${text} ${when.getFullYear()}`;
}

// The install dialog's line on a game's time: { totalSeconds, lastPlayed, running }.
//   "Сыграно: 12 ч 30 мин · последний запуск: вчера", "Ещё не запускалась",
//   while it runs "Игра запущена · сыграно: 12 ч 30 мин".
function _playtimeLine(p, now = new Date()) {
  const total = _playtimeText(p.totalSeconds);
  if (p.running) return `Игра запущена · сыграно: ${total}`;
  const last = _dayText(p.lastPlayed, now);
  if (last === null && !(p.totalSeconds > 0)) return 'Ещё не запускалась';
  return last === null ? `Сыграно: ${total}` : `Сыграно: ${total} · последний запуск: ${last}`;
}

// What a library card's name adds for a game played: ", сыграно 12 ч 30 мин"; nothing
// for a game never played.
function _cardPlaytimeText(seconds) {
  return seconds > 0 ? `, сыграно ${_playtimeText(seconds)}` : '';
}

// When an achievement was earned, for its line: "получено вчера", "получено 5 марта";
// empty when the time is unknown.
function _earnedText(iso, now = new Date()) {
  const day = _dayText(iso, now);
  return day === null ? '' : `получено ${day}`;
}

// The install dialog's heading over a game's achievements, and the profile's words
// when there are none.
function _achievementsHeading(count) {
  return `Достижения: ${count}`;
}
const _MSG_NO_ACHIEVEMENTS = 'Пока нет достижений';
// The profile's totals are this machine's: the account service did not answer (or
// nobody is signed in).
const _MSG_LOCAL_TOTALS = 'По данным этого компьютера';
const _MSG_ACCOUNT_TOTALS = 'По данным аккаунта';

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
