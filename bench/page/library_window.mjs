// The library in the real window: how long opening it takes and how smoothly the
// carousel turns, with the reference backend's five games and with a catalogue of
// 3,000, on the window's own (software) painting.
//
//   node bench/page/library_window.mjs [launcher ...]
//     (default: $ORV_LAUNCHER; each built with -DORV_TEST_HOOKS=ON; ORV_BACKEND_BIN
//      names the reference backend; bench/page/run.sh sets both from a build tree;
//      BENCH_SIZES=5,3000 the catalogue sizes)
//
// For each launcher and each catalogue size: a catalogue server in front of the
// reference backend (GET /config answers the backend's catalogue, grown to the size by
// copies of its games; everything else is passed on) and one launcher. The library is
// opened five times from the news screen by a click on the house, then the carousel
// is turned twelve times with the D key, 450 ms apart, while a download of the second
// game reports its progress. Everything is timed by the page's own clock:
//   open    from the click to the first frame with five cards and the caption, in ms
//           and in frame intervals (the median interval measured while turning)
//   turns   the frame intervals from the first turn to 700 ms after the last one
//           (median, p95, max, how many over 50 ms)
//   cpu     the web process's CPU time while turning
//   memory  the web process's resident and proportional set size, idle on the library
// and whether the goals hold: open within 6 median frame intervals, no frame while
// turning longer than 3 median intervals and p95 at most 1.5 median intervals.
// Prints one JSON line per run and a table at the end. Not run by the tests; run it in
// a private network namespace (the launcher binds port 7432).
import { createServer, request as httpRequest } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, launcherBinary } from '../../tests/app/lib/launcher.mjs';
import { crc32 } from 'node:zlib';
import { startBackend } from '../../tests/support/backend.mjs';

const SIZES = (process.env.BENCH_SIZES || '5,3000').split(',').map(Number);
const OPENS = 5;
const TURNS = 12;
const TURN_EVERY_MS = 450;
// The slow download: the size of its one file and how fast the archive trickles in.
const FILE_BYTES = 12 * 1024 * 1024;
const TRICKLE_BYTES = 16 * 1024;
const TRICKLE_EVERY_MS = 10;

// ---------------------------------------------------------------------------
// The catalogue server
// ---------------------------------------------------------------------------

// The backend's catalogue grown to `size` games: its own first, then copies of them
// with new ids and numbered titles.
function grownCatalogue(reply, size) {
  const own = Array.isArray(reply.games) ? reply.games : [];
  if (size <= own.length) return reply;
  const games = [...own];
  for (let id = own.length + 1; games.length < size; id++) {
    const model = own[(id - 1) % own.length];
    games.push({ ...model, id, title: `${model.title} ${id}` });
  }
  return { ...reply, games };
}

// Passes a request on to the backend unchanged.
function forward(backendUrl, req, res) {
  const target = new URL(req.url, backendUrl);
  const up = httpRequest(target, { method: req.method, headers: { ...req.headers, host: target.host } }, (reply) => {
    res.writeHead(reply.statusCode, reply.headers);
    reply.pipe(res);
  });
  up.on('error', () => res.destroy());
  req.pipe(up);
}

// A ZIP archive of one stored file of `size` bytes.
function storedZip(size) {
  const name = Buffer.from('bench.bin');
  const data = Buffer.alloc(size, 0x5a);
  const crc = crc32(data);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(size, 18);
  local.writeUInt32LE(size, 22);
  local.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(size, 20);
  central.writeUInt32LE(size, 24);
  central.writeUInt16LE(name.length, 28);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(central.length + name.length, 12);
  end.writeUInt32LE(local.length + name.length + size, 16);
  return Buffer.concat([local, name, data, central, name, end]);
}

const ARCHIVE = storedZip(FILE_BYTES);

// The archive, arriving slowly so that its download reports progress for seconds; a
// request for its end (the central directory read ahead) is answered at once.
function trickle(req, res) {
  const tail = /^bytes=-(\d+)$/.exec(req.headers.range || '');
  if (tail) {
    const first = Math.max(0, ARCHIVE.length - Number(tail[1]));
    res.writeHead(206, {
      'Content-Type': 'application/zip',
      'Content-Range': `bytes ${first}-${ARCHIVE.length - 1}/${ARCHIVE.length}`,
      'Content-Length': ARCHIVE.length - first,
    });
    return res.end(ARCHIVE.subarray(first));
  }
  res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': ARCHIVE.length, 'Access-Control-Allow-Origin': '*' });
  let sent = 0;
  const timer = setInterval(() => {
    const n = Math.min(TRICKLE_BYTES, ARCHIVE.length - sent);
    if (n <= 0 || res.destroyed) {
      clearInterval(timer);
      res.end();
      return;
    }
    res.write(ARCHIVE.subarray(sent, sent + n));
    sent += n;
  }, TRICKLE_EVERY_MS);
  res.on('close', () => clearInterval(timer));
}

async function startCatalogueServer(backendUrl, size) {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/bench/slow.zip') return trickle(req, res);
    if (req.method === 'GET' && path === '/config') {
      const upstream = await fetch(backendUrl + req.url);
      const body = JSON.stringify(grownCatalogue(await upstream.json(), size));
      const headers = Object.fromEntries(upstream.headers);
      delete headers['content-encoding'];
      res.writeHead(upstream.status, { ...headers, 'content-length': Buffer.byteLength(body) });
      return res.end(body);
    }
    forward(backendUrl, req, res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    stop() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// ---------------------------------------------------------------------------
// In the page
// ---------------------------------------------------------------------------

// Keeps every frame's time and, for each click on the house, the click's time and
// the first frame whose library shows five cards and the caption.
function recordFramesInPage() {
  if (window.__bench) return;
  const bench = { frames: [], opens: [], waiting: null };
  window.__bench = bench;
  const shown = () => {
    const carousel = document.getElementById('carousel');
    const caption = document.getElementById('game-title');
    return Boolean(carousel && caption && carousel.querySelectorAll('.game-card').length === 5 && caption.textContent !== '');
  };
  window.addEventListener(
    'click',
    (e) => {
      if (!e.target.closest || !e.target.closest('.titlebar .icon-btn#main')) return;
      bench.waiting = { clickAt: performance.now(), framesBefore: bench.frames.length };
    },
    true
  );
  // The frame's time is taken when its callbacks run: the time WebKit hands them is
  // the display refresh it was scheduled for, which a long frame does not move.
  const tick = () => {
    const ts = performance.now();
    bench.frames.push(ts);
    if (bench.waiting && shown()) {
      const w = bench.waiting;
      bench.opens.push({ ms: ts - w.clickAt, frames: bench.frames.length - w.framesBefore });
      bench.waiting = null;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// Presses D on the focused element `turns` times, `every` ms apart; resolves the
// page times of the first press and of the end of the window measured.
function turnInPage(turns, every, tail) {
  return new Promise((resolve) => {
    const start = performance.now();
    let done = 0;
    const press = () => {
      const target = document.activeElement || document.body;
      for (const type of ['keydown', 'keyup']) target.dispatchEvent(new KeyboardEvent(type, { key: 'd', code: 'KeyD', bubbles: true }));
      if (++done < turns) setTimeout(press, every);
      else setTimeout(() => resolve({ from: start, to: performance.now() }), tail);
    };
    press();
  });
}

// ---------------------------------------------------------------------------
// Figures
// ---------------------------------------------------------------------------

function quantile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function intervals(frames, from, to) {
  const inside = frames.filter((t) => t >= from && t <= to);
  return inside.slice(1).map((t, i) => t - inside[i]);
}

// The pid of the launcher's web process.
function webProcessOf(launcherPid) {
  const children = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const queue = children(launcherPid);
  while (queue.length) {
    const pid = queue.shift();
    let cmd = '';
    try { cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { continue; }
    if (/WebKitWebProcess/.test(cmd)) return pid;
    queue.push(...children(pid));
  }
  throw new Error('no web process found under the launcher');
}

// Resident and proportional set size (MiB) of a process.
function memoryOf(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (name) => Number((new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup) || [])[1] || 0);
  return { rssMiB: +(kb('Rss') / 1024).toFixed(1), pssMiB: +(kb('Pss') / 1024).toFixed(1) };
}

// CPU time (ms, user and system, all threads) a process has used so far.
function cpuMsOf(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

const until = async (app, script, what, limitMs = 30000) => {
  try {
    return await app.waitFor(() => app.executeScript(script), limitMs, 50);
  } catch (e) {
    const state = await app.executeScript('return { screen: currentScreen, games: CONFIG.games.length, offline: _workingOffline }').catch(() => null);
    throw new Error(`${what}: ${e.message} (${JSON.stringify(state)})`);
  }
};

// The window stands still: no animation or transition runs.
const STILL = 'return document.getAnimations().filter((a) => a.playState === "running").length === 0';

async function runOnce(binary, backendUrl, size) {
  const catalogue = await startCatalogueServer(backendUrl, size);
  const app = await launch({ binary, env: { ORV_TEST_SERVER_URL: catalogue.url } });
  try {
    await app.waitForBridge();
    await until(app, `return currentScreen !== 'splash' && CONFIG.games.length === ${size}`, 'the start-up screen led on with the catalogue', 60000);
    await app.executeScript(recordFramesInPage);

    // Opening: from the news screen, a click on the house; then the library at rest.
    for (let k = 0; k < OPENS; k++) {
      await app.executeScript('navigate("news")');
      await until(app, `return currentScreen === 'news' && !!document.querySelector('.titlebar .icon-btn#main')`, 'news shown');
      await until(app, STILL, 'news at rest');
      await sleep(300);
      await app.click(await app.findElement('.titlebar .icon-btn#main'));
      await until(app, `return window.__bench.opens.length === ${k + 1}`, 'the library shown');
      await until(app, STILL, 'the library at rest');
      // The fresh catalogue has come and the library is idle.
      await sleep(1200);
    }
    const web = webProcessOf(Number(readFileSync(join(app.home, 'launcher.pid'), 'utf8')));
    const memory = memoryOf(web);

    // A download of the second game reports its progress while the carousel turns.
    await app.executeScript('document.querySelector(".game-card[data-slot=\\"2\\"]").focus()');
    await until(app, STILL, 'the library at rest before turning');
    const second = await app.executeScript('return CONFIG.games[1].id');
    const started = await app.invoke('install_game', {
      gameId: second,
      downloadUrl: catalogue.url + '/bench/slow.zip',
      installPath: join(app.home, 'bench-game'),
      createShortcut: false,
      gameTitle: 'bench',
    });
    if (!started.ok) throw new Error('install_game: ' + started.error);
    await until(app, `return !!document.getElementById('ov-' + ${JSON.stringify(second)})`, 'the download on its card');
    const progressBefore = await app.executeScript('return window.__orvRecord.eventCount');
    const cpuBefore = cpuMsOf(web);
    const turned = await app.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       (${turnInPage})(arguments[0], arguments[1], arguments[2]).then(done);`,
      TURNS,
      TURN_EVERY_MS,
      700
    );
    const cpuMs = cpuMsOf(web) - cpuBefore;
    const progressEvents = (await app.executeScript('return window.__orvRecord.eventCount')) - progressBefore;
    await app.invoke('cancel_install', { gameId: second });
    const page = await app.executeScript('return { frames: window.__bench.frames, opens: window.__bench.opens, ci: _ci }');

    const gaps = intervals(page.frames, turned.from, turned.to).sort((a, b) => a - b);
    const median = quantile(gaps, 0.5);
    const p95 = quantile(gaps, 0.95);
    const max = gaps[gaps.length - 1];
    const opens = page.opens.map((o) => ({ ms: +o.ms.toFixed(1), intervals: +(o.ms / median).toFixed(1) }));
    const result = {
      binary,
      games: size,
      openMs: opens.map((o) => o.ms),
      openIntervals: opens.map((o) => o.intervals),
      turn: {
        frames: gaps.length + 1,
        medianMs: +median.toFixed(1),
        p95Ms: +p95.toFixed(1),
        maxMs: +max.toFixed(1),
        over50: gaps.filter((g) => g > 50).length,
        progressEvents,
        webProcessCpuMs: Math.round(cpuMs),
        turnedTo: page.ci,
      },
      memory,
      goals: {
        open: opens.every((o) => o.ms <= 6 * median),
        noLongFrame: max <= 3 * median,
        p95: p95 <= 1.5 * median,
      },
    };
    console.log(JSON.stringify(result));
    return result;
  } finally {
    await app.stop();
    await catalogue.stop();
  }
}

const binaries = process.argv.length > 2 ? process.argv.slice(2) : [launcherBinary()];
const backend = await startBackend();
const results = [];
try {
  for (const size of SIZES) for (const binary of binaries) results.push(await runOnce(binary, backend.url, size));
} finally {
  await backend.stop();
}
console.log('\nlauncher | games | open ms (min-max) | open intervals (max) | turn median / p95 / max ms | over 50 ms | web CPU ms while turning | web process RSS / PSS MiB | goals');
for (const r of results) {
  const goals = Object.entries(r.goals).map(([k, ok]) => `${k} ${ok ? 'met' : 'missed'}`).join(', ');
  console.log(
    `${r.binary} | ${r.games} | ${Math.min(...r.openMs)}-${Math.max(...r.openMs)} | ${Math.max(...r.openIntervals)} | ` +
      `${r.turn.medianMs} / ${r.turn.p95Ms} / ${r.turn.maxMs} | ${r.turn.over50} | ${r.turn.webProcessCpuMs} | ` +
      `${r.memory ? `${r.memory.rssMiB} / ${r.memory.pssMiB}` : '?'} | ${goals}`
  );
}
