// Tells from screenshots of the real window whether a symbol of the page is drawn
// with a real glyph or as the missing-glyph box (the empty box a font shows when no
// installed font has the character).
//
//   const shown = await symbolRendering(app, '#mi-uninstall-btn', '🗑');
//   // { drawnLikeMissing: false, colourful: 0.31, changed: 412, rect }
//
// How: the symbol's first occurrence in the element's text is measured (a DOM Range),
// the window is photographed, the symbol is swapped for a code point that no font has
// (U+10FFFD, private use) and photographed again, then put back. If the two crops are
// alike, the symbol was drawn exactly as a missing character is. `colourful` is the
// share of the symbol's pixels with a strong colour, which colour emoji have and text
// symbols and boxes have not.
import { createRequire } from 'node:module';

// pngjs comes with the page tests' modules (tests/page/package.json).
const { PNG } = createRequire(new URL('../../page/package.json', import.meta.url))('pngjs');

export const MISSING = '\u{10FFFD}';

// Runs in the page: in each element of `swaps` ([selector, symbol, replacement]) finds
// the symbol in the element's text and swaps it for the replacement (null: only
// measure). Returns the symbols' boxes; null for one not found.
function swapInPage(swaps) {
  return swaps.map(([selector, symbol, replacement]) => {
    const root = document.querySelector(selector);
    if (!root) return null;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(symbol);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + symbol.length);
      const r = range.getBoundingClientRect();
      if (replacement !== null) node.data = node.data.slice(0, at) + replacement + node.data.slice(at + symbol.length);
      return { x: r.left, y: r.top, width: r.width, height: r.height, dpr: window.devicePixelRatio || 1 };
    }
    return null;
  });
}

function crop(png, { x, y, width, height }) {
  const out = [];
  for (let j = y; j < y + height; j++) {
    for (let i = x; i < x + width; i++) {
      const o = (j * png.width + i) * 4;
      out.push([png.data[o], png.data[o + 1], png.data[o + 2]]);
    }
  }
  return out;
}

// Runs in the page: paints a small square of `colour` in the window's top-left corner
// (null removes it). A screenshot that shows it was taken after the changes made
// before it were drawn.
function markInPage(colour) {
  let mark = document.getElementById('symbol-swap-mark');
  if (colour === null) {
    if (mark) mark.remove();
    return;
  }
  if (!mark) {
    mark = document.createElement('div');
    mark.id = 'symbol-swap-mark';
    mark.style.cssText = 'position:fixed;left:0;top:0;width:6px;height:6px;z-index:2147483647;pointer-events:none';
    document.body.appendChild(mark);
  }
  mark.style.background = colour;
}

// One colour per screenshot, so that a shot still showing the previous state is told apart.
const SHOWN_MARK = [255, 0, 255];
const MISSING_MARK = [0, 255, 255];

// Screenshots the window until the shot shows the corner mark in `rgb`: the window's
// snapshot may lag behind the page's last change on a busy machine.
async function screenshotShowing(app, rgb) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const png = PNG.sync.read(await app.screenshot());
    const o = (2 * png.width + 2) * 4;
    if (rgb.every((v, c) => Math.abs(png.data[o + c] - v) < 16)) return png;
    if (Date.now() > deadline) throw new Error(`the window never showed the change (corner ${png.data.slice(o, o + 3).join(',')})`);
  }
}

// Swaps every item's symbol (or, back, its stand-in) in the page, then marks the corner
// with `rgb` (null: removes the mark); returns the boxes.
async function swapAll(app, items, from, to, rgb) {
  const boxes = await app.executeScript(swapInPage, items.map((i) => [i.selector, from(i), to(i)]));
  boxes.forEach((box, k) => {
    if (!box) throw new Error(`${from(items[k])} not found in ${items[k].selector}`);
  });
  await app.executeScript(markInPage, rgb && `rgb(${rgb.join(',')})`);
  return boxes;
}

// Waits until the web fonts the elements' text is set in have loaded and no animation
// or transition with an end runs on the elements or their ancestors: text whose web font
// is still loading is not drawn at all (as a missing glyph then), and a font swapped in,
// or a dialog still scaling or fading in, would move or tint the symbols between their
// measuring and the screenshot. The fonts are asked for by the elements' own style:
// document.fonts.ready alone resolves before the first layout of an element just added
// has started its font's load.
const settled = (app, selectors) => app.executeAsyncScript(`const done = arguments[arguments.length - 1];
  const around = new Set();
  const fontLoads = [];
  for (const selector of arguments[0]) {
    const element = document.querySelector(selector);
    if (element) {
      const style = getComputedStyle(element);
      fontLoads.push(document.fonts.load(style.fontStyle + ' ' + style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily,
        element.textContent || ' ').catch(() => null));
    }
    for (let e = element; e; e = e.parentElement) around.add(e);
  }
  const running = document.getAnimations().filter((a) => a.playState === 'running' && a.effect
    && around.has(a.effect.target) && Number.isFinite(a.effect.getComputedTiming().endTime));
  Promise.all([...fontLoads, ...running.map((a) => a.finished.catch(() => null))])
    .then(() => document.fonts.ready)
    .then(() => done(running.length));`, selectors);

// items: [{ selector, symbol }], at most one item per element. Two screenshots in all,
// once the window shows each state.
export async function symbolRenderings(app, items) {
  await settled(app, items.map((i) => i.selector));
  const boxes = await swapAll(app, items, (i) => i.symbol, () => null, SHOWN_MARK);
  let shown;
  let missing;
  try {
    shown = await screenshotShowing(app, SHOWN_MARK);
    const missingBoxes = await swapAll(app, items, (i) => i.symbol, () => MISSING, MISSING_MARK);
    missing = await screenshotShowing(app, MISSING_MARK);
    boxes.forEach((b, k) => { b.missing = missingBoxes[k]; });
  } finally {
    await swapAll(app, items, () => MISSING, (i) => i.symbol, null).catch(() => {});
  }
  return items.map((item, k) => compare(shown, missing, boxes[k], item));
}

export async function symbolRendering(app, selector, symbol) {
  return (await symbolRenderings(app, [{ selector, symbol }]))[0];
}

function compare(shown, missing, box, item) {
  // The union of both boxes, in screenshot pixels, a pixel of margin, inside the image.
  const s = box.dpr;
  const other = box.missing;
  const left = Math.max(0, Math.floor(Math.min(box.x, other.x) * s) - 1);
  const top = Math.max(0, Math.floor(Math.min(box.y, other.y) * s) - 1);
  const right = Math.min(shown.width, Math.ceil(Math.max(box.x + box.width, other.x + other.width) * s) + 1);
  const bottom = Math.min(shown.height, Math.ceil(Math.max(box.y + box.height, other.y + other.height) * s) + 1);
  const rect = { x: left, y: top, width: right - left, height: bottom - top };
  if (rect.width <= 2 || rect.height <= 2) throw new Error(`${item.symbol} in ${item.selector} has no size: ${JSON.stringify(box)}`);

  const a = crop(shown, rect);
  const b = crop(missing, rect);
  let changed = 0;
  for (let k = 0; k < a.length; k++) {
    if (a[k].some((v, c) => Math.abs(v - b[k][c]) > 40)) changed++;
  }
  // Colour of the symbol's own box only.
  const own = crop(shown, {
    x: Math.floor(box.x * s), y: Math.floor(box.y * s),
    width: Math.max(1, Math.round(box.width * s)), height: Math.max(1, Math.round(box.height * s)),
  });
  const strong = own.filter(([r, g, bl]) => Math.max(r, g, bl) - Math.min(r, g, bl) > 80).length;
  return {
    ...item,
    // A handful of differing pixels is anti-aliasing noise, not a glyph.
    drawnLikeMissing: changed <= Math.max(4, 0.02 * a.length),
    changed,
    colourful: strong / own.length,
    rect,
  };
}

// Runs in the page: every symbol (pictograph, arrow, mark or sign, with its variation
// selector) that the page's mark-up and scripts contain, each once.
export function pageSymbolsInPage(scriptText) {
  const text = document.documentElement.outerHTML + scriptText;
  const found = new Set();
  const symbol = /[\p{Extended_Pictographic}\u2190-\u21FF\u2300-\u23FF\u2500-\u27BF\u2B00-\u2BFF]/u;
  for (const { segment } of new Intl.Segmenter('ru', { granularity: 'grapheme' }).segment(text)) {
    if (symbol.test(segment)) found.add(segment);
  }
  return Array.from(found);
}

// Runs in the page: a row of probes, one per symbol, in the page's body font on its
// background, each in a fixed box so that swapping one moves no other.
export function showProbesInPage(symbols, css) {
  const strip = document.createElement('div');
  strip.id = 'symbol-probes';
  strip.style.cssText = 'position:fixed;left:0;top:0;right:0;z-index:2147483647;display:flex;flex-wrap:wrap;' +
    'background:#1a1225;color:#fff;padding:8px;' + css;
  symbols.forEach((sym, k) => {
    const probe = document.createElement('span');
    probe.id = `symbol-probe-${k}`;
    probe.style.cssText = 'display:inline-block;width:44px;height:40px;line-height:40px;text-align:center;overflow:hidden';
    probe.textContent = sym;
    strip.appendChild(probe);
  });
  document.body.appendChild(strip);
  return symbols.length;
}
