// Install records: what this machine keeps about each installed game (games.json).
// The page gives each install run its record (install_game's `record`) and the host
// writes it, exactly as given, once the run is done. They are the one source of the
// games installed here: every catalogue the page builds takes its install fields from
// them, and a game whose record is kept appears even when no catalogue lists it.
//
// A record is a JSON object per game id. Readers use the fields below and ignore any
// other, so a later writer may add its own:
//   installed         true
//   installedVersion  the version installed (text)
//   execPath          full path of the game's executable
//   installPath       the install folder
//   title, cover      the game's title and cover image when it was installed, so the
//                     game can be shown without a catalogue

// The record of an installed catalogue entry.
function _installRecordOf(g) {
  return {
    installed: true,
    installedVersion: g.installedVersion,
    execPath: g.execPath,
    installPath: g.installPath,
    title: _plainText(g.title),
    cover: typeof g.cover === 'string' ? g.cover : '',
  };
}

// Every record kept here, by game id as text; {} when there are none (or no host).
function _loadInstallRecords() {
  return _hostLoadGamesData();
}

// Deletes a game's record; rejects with the host's text.
function _forgetInstallRecord(gameId) {
  return _hostDeleteGameData(gameId);
}

// Copies of a damaged games.json the host kept, by path: those the library has yet to
// tell of, and those it has told of (each is told once per page life).
const _damagedCopiesUntold = [];
const _damagedCopiesTold = new Set();

function _noteDamagedRecords(copy) {
  if (_damagedCopiesTold.has(copy) || _damagedCopiesUntold.includes(copy)) return;
  _damagedCopiesUntold.push(copy);
  _tellDamagedRecords();
}

// Tells of every untold copy while the library is shown; the library calls it at
// each visit.
function _tellDamagedRecords() {
  if (currentScreen !== 'main') return;
  for (const copy of _damagedCopiesUntold.splice(0)) {
    _damagedCopiesTold.add(copy);
    showToast(_damagedRecordsText(copy), 'error');
  }
}

if (_hasBridge()) _hostOnDamagedRecords(_noteDamagedRecords).catch(() => {});

function _isInstalledRecord(rec) {
  return _isPlainObject(rec) && rec.installed === true;
}

// Title of a game known only from its record: the one it kept, else its folder's
// name, else one made of its id.
function _recordTitle(id, rec) {
  if (rec.title) return String(rec.title);
  const folder = String(rec.installPath || '')
    .split(/[\\/]/)
    .filter(Boolean)
    .pop();
  return folder && !/:$/.test(folder) ? folder : 'Игра ' + id;
}

// A catalogue entry for a game that is installed here and listed by no catalogue;
// `old` is the entry the catalogue had for it (a run in progress stays).
function _entryFromInstallRecord(id, rec, old = {}) {
  const num = Number(id);
  return {
    id: Number.isInteger(num) ? num : id,
    title: _recordTitle(id, rec),
    cover: typeof rec.cover === 'string' ? rec.cover : '',
    // Nothing newer is known: the installed version is the current one.
    version: rec.installedVersion || null,
    installed: true,
    installedVersion: rec.installedVersion || null,
    execPath: rec.execPath || '',
    installPath: rec.installPath || '',
    installing: old.installing ?? false,
    progress: old.progress ?? 0,
  };
}

const _RECORD_INSTALL_FIELDS = ['installed', 'installedVersion', 'execPath', 'installPath'];

// Entry g with the install fields of its record; a falsy field of the record counts
// as absent and leaves the entry's own.
function _entryWithInstallRecord(g, rec) {
  const out = { ...g };
  for (const field of _RECORD_INSTALL_FIELDS) if (rec[field]) out[field] = rec[field];
  return out;
}

// The catalogue `games` with the records applied: listed games take their install
// fields from their records, and every installed game that no entry lists is added
// after them, built from its record. Entries in `standIns` (the built-in titles shown
// while no catalogue is known) give way as soon as one game is installed here.
// `previous` indexes the entries before the merge by id as text.
function _withInstallRecords(games, records, standIns = [], previous = new Map()) {
  const anyInstalled = Object.values(records).some(_isInstalledRecord);
  const out = [];
  for (const g of games) {
    if (anyInstalled && standIns.includes(g)) continue;
    const rec = records[String(g.id)];
    out.push(_isPlainObject(rec) ? _entryWithInstallRecord(g, rec) : g);
  }
  const listed = new Set(out.map((g) => String(g.id)));
  for (const [id, rec] of Object.entries(records)) {
    if (!_isInstalledRecord(rec) || listed.has(id)) continue;
    out.push(_entryFromInstallRecord(id, rec, previous.get(id)));
  }
  return out;
}
