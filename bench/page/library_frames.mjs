// Frame timing of the library screen in headless Chromium: carousel slides and a
// burst of 1000 install progress events. Reports long tasks (Performance API
// "longtask" entries, over 50 ms), frame intervals from requestAnimationFrame, and
// Chromium's layout and style counters around the burst.
//
//   node bench/page/library_frames.mjs [--slides N] [--cpu-slowdown K]
//
// Needs an assembled page (build*/page or ORV_PAGE_DIR) and the page test modules
// (npm ci in tests/page). Not run by the tests.
import { findPageDir, startPageServer, launchBrowser, VIEWPORT } from '../../tests/page/lib/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const SLIDES = arg('--slides', 20);
const CPU_SLOWDOWN = arg('--cpu-slowdown', 1);
const BURST = 1000;

// A host bridge inside the page: enough for an install run, events sent from the page.
function pageBridge() {
  const listeners = new Map();
  window.__benchEmit = (event, payload) => {
    for (const h of Array.from(listeners.get(event) || [])) h({ event, payload });
  };
  window.hostBridge = {
    invoke(command) {
      const answers = { get_available_disks: ['C:\\'], is_game_installed: true };
      return Promise.resolve(command in answers ? answers[command] : null);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    openExternal() {},
    confirm() {
      return Promise.resolve(true);
    },
  };
  // No start-up: the bench shows the library itself.
  const add = Document.prototype.addEventListener;
  Document.prototype.addEventListener = function (type, ...rest) {
    return type === 'DOMContentLoaded' ? undefined : add.call(this, type, ...rest);
  };
  // Long tasks and frame times, collected from the start.
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  window.__frames = [];
  const tick = (ts) => {
    window.__frames.push(ts);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

function stats(values) {
  if (!values.length) return { count: 0 };
  const sorted = [...values].sort((a, b) => a - b);
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  return {
    count: values.length,
    median: +q(0.5).toFixed(1),
    p95: +q(0.95).toFixed(1),
    max: +sorted[sorted.length - 1].toFixed(1),
  };
}

// Frame intervals and long tasks between two page times.
async function window_(page, from, to) {
  return page.evaluate(
    ([a, b]) => {
      const frames = window.__frames.filter((t) => t >= a && t <= b);
      const gaps = frames.slice(1).map((t, i) => t - frames[i]);
      const long = window.__longTasks.filter((e) => e.start + e.duration >= a && e.start <= b).map((e) => e.duration);
      return { gaps, long };
    },
    [from, to]
  );
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

const pageDir = findPageDir();
const server = await startPageServer(pageDir);
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: VIEWPORT });
  await context.addInitScript(pageBridge);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  if (CPU_SLOWDOWN > 1) await cdp.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
  await page.goto(server.url + '/index.html');
  await page.evaluate(() => {
    CONFIG.games = Array.from({ length: 8 }, (_, i) => ({
      id: i + 1,
      title: `Игра ${i + 1}`,
      cover: '',
      version: '1.0',
      downloadUrl: 'http://downloads.test/g.zip',
      installed: i % 2 === 0,
      installedVersion: '1.0',
      installPath: 'C:/VidAdavevuz/Games/g',
      execPath: 'C:/VidAdavevuz/Games/g\\g.exe',
    }));
    return navigate('main');
  });
  await page.waitForFunction(() => document.querySelectorAll('#carousel .game-card').length === 5);
  await page.waitForTimeout(600);

  // Slides, alternating direction in runs of three.
  // The script time of each slide's start and of each rebuild is timed as well, to
  // tell the launcher's own work from the renderer's.
  const slideScriptMs = [];
  const slideStart = await page.evaluate(() => performance.now());
  for (let i = 0; i < SLIDES; i++) {
    slideScriptMs.push(
      await page.evaluate((d) => {
        const t0 = performance.now();
        carouselSlide(d);
        return performance.now() - t0;
      }, Math.floor(i / 3) % 2 ? -1 : 1)
    );
    await page.waitForTimeout(620);
  }
  const rebuildMs = await page.evaluate(() => {
    const times = [];
    for (let i = 0; i < 20; i++) {
      const t0 = performance.now();
      _buildCarousel();
      times.push(performance.now() - t0);
    }
    return times;
  });
  const slideEnd = await page.evaluate(() => performance.now());
  const slides = await window_(page, slideStart, slideEnd);

  // An install run of the centred game (not installed), then 1000 progress events:
  // once all in one task, once each in a task of its own (as the host delivers them).
  await page.evaluate(() => {
    _ci = 1;
    _buildCarousel();
    return _activateGame(1);
  });
  await page.evaluate(() => startInstall());
  await page.waitForTimeout(300);

  const before = await metrics(cdp);
  const burst = await page.evaluate((n) => {
    const id = CONFIG.games[1].id;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) {
      window.__benchEmit('install_progress', { game_id: id, stage: 'downloading', percent: Math.floor((i * 99) / n) });
    }
    return { start: t0, task: performance.now() - t0 };
  }, BURST);
  await page.waitForTimeout(400);
  const afterOne = await metrics(cdp);
  const burstOne = await window_(page, burst.start, burst.start + burst.task + 400);

  const spread = await page.evaluate(
    (n) =>
      new Promise((resolve) => {
        const id = CONFIG.games[1].id;
        const t0 = performance.now();
        let i = 0;
        const ch = new MessageChannel();
        ch.port1.onmessage = () => {
          window.__benchEmit('install_progress', { game_id: id, stage: 'downloading', percent: Math.floor((i * 99) / n) });
          if (++i < n) ch.port2.postMessage(0);
          else resolve({ start: t0, end: performance.now() });
        };
        ch.port2.postMessage(0);
      }),
    BURST
  );
  await page.waitForTimeout(400);
  const afterSpread = await metrics(cdp);
  const burstSpread = await window_(page, spread.start, spread.end + 400);

  const report = {
    cpuSlowdown: CPU_SLOWDOWN,
    slides: {
      count: SLIDES,
      slideScriptMs: stats(slideScriptMs),
      rebuildScriptMs: stats(rebuildMs),
      frameGapsMs: stats(slides.gaps),
      longTasksMs: slides.long,
    },
    burstOneTask: {
      events: BURST,
      taskMs: +burst.task.toFixed(1),
      layouts: afterOne.LayoutCount - before.LayoutCount,
      styleRecalcs: afterOne.RecalcStyleCount - before.RecalcStyleCount,
      frameGapsMs: stats(burstOne.gaps),
      longTasksMs: burstOne.long,
    },
    burstOnePerTask: {
      events: BURST,
      totalMs: +(spread.end - spread.start).toFixed(1),
      layouts: afterSpread.LayoutCount - afterOne.LayoutCount,
      styleRecalcs: afterSpread.RecalcStyleCount - afterOne.RecalcStyleCount,
      frameGapsMs: stats(burstSpread.gaps),
      longTasksMs: burstSpread.long,
    },
  };
  console.log(JSON.stringify(report, null, 2));
} finally {
  await browser.close();
  await server.close();
}
