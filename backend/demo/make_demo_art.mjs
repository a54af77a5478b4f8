// Draws the demo catalogue's pictures as SVG: a cover per game (500 x 680, the
// proportions of a library card) and a picture per demo news article (640 x 360).
// Run at build time: `node make_demo_art.mjs OUT_DIR`. Plain node, no modules.
// Everything is drawn from shapes here; "random" star fields and crops come from a
// seeded generator, so every build writes the same bytes.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const COVER = { w: 500, h: 680 };
const NEWS = { w: 640, h: 360 };
const TITLE_FONT = "'Nunito', 'DejaVu Sans', 'Verdana', sans-serif";

// Small linear congruential generator: repeatable pseudo-random numbers in [0, 1).
function seeded(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296);
}

const n = (v) => Number(v.toFixed(1));
const esc = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

function svg({ w, h }, defs, body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">\n` +
    `<defs>${defs}</defs>\n${body}\n</svg>\n`;
}

function linear(id, stops, { x1 = 0, y1 = 0, x2 = 0, y2 = 1 } = {}) {
  const s = stops.map(([o, c]) => `<stop offset="${o}" stop-color="${c}"/>`).join('');
  return `<linearGradient id="${id}" x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}">${s}</linearGradient>`;
}

function radial(id, stops, { cx = 0.5, cy = 0.5, r = 0.5 } = {}) {
  const s = stops.map(([o, c, a = 1]) => `<stop offset="${o}" stop-color="${c}" stop-opacity="${a}"/>`).join('');
  return `<radialGradient id="${id}" cx="${cx}" cy="${cy}" r="${r}">${s}</radialGradient>`;
}

const glow = (id, blur) =>
  `<filter id="${id}" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="${blur}" result="b"/>` +
  `<feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge></filter>`;

// The game's name, large and outlined so it reads on any art at card size.
function title(text, { x, y, size, fill = '#fff', stroke = 'rgba(0,0,0,0.55)', family = TITLE_FONT, filter = '' }) {
  return `<text x="${x}" y="${y}" text-anchor="middle" font-family="${family}" font-weight="900" ` +
    `font-size="${size}" fill="${fill}" stroke="${stroke}" stroke-width="${n(size / 9)}" paint-order="stroke" ` +
    `letter-spacing="1"${filter ? ` filter="url(#${filter})"` : ''}>${esc(text)}</text>`;
}

function stars(rand, { w, h }, count, maxR) {
  let out = '';
  for (let i = 0; i < count; i++) {
    const r = 0.6 + rand() * maxR;
    out += `<circle cx="${n(rand() * w)}" cy="${n(rand() * h)}" r="${n(r)}" fill="#fff" opacity="${n(0.35 + rand() * 0.65)}"/>`;
  }
  return out;
}

// ---- Star Hopper: a rocket hopping between planets -----------------------------------
function starHopper() {
  const rand = seeded(7);
  const defs = radial('space', [[0, '#3b1c7a'], [0.6, '#170b3b'], [1, '#05030f']], { cx: 0.4, cy: 0.35, r: 0.9 }) +
    radial('planetA', [[0, '#ffb36b'], [0.7, '#e0562b'], [1, '#7a1f12']], { cx: 0.35, cy: 0.3, r: 0.8 }) +
    radial('planetB', [[0, '#8ff5e4'], [0.7, '#1f9c9a'], [1, '#0b3d4f']], { cx: 0.35, cy: 0.3, r: 0.8 }) +
    linear('flame', [[0, '#fff3a8'], [0.5, '#ff9d2e'], [1, '#ff3d2e']]) + glow('soft', 6);
  const rocket =
    `<g transform="translate(262 330) rotate(38)">` +
    `<path d="M0 -70 C 26 -40 26 20 18 46 L -18 46 C -26 20 -26 -40 0 -70 Z" fill="#eef1ff" stroke="#1b1140" stroke-width="4"/>` +
    `<circle cx="0" cy="-14" r="13" fill="#4fc3ff" stroke="#1b1140" stroke-width="4"/>` +
    `<path d="M-18 18 L-40 56 L-16 46 Z M18 18 L40 56 L16 46 Z" fill="#ff5a7a" stroke="#1b1140" stroke-width="4"/>` +
    `<path d="M-12 50 Q0 112 12 50 Z" fill="url(#flame)" filter="url(#soft)"/></g>`;
  const body =
    `<rect width="${COVER.w}" height="${COVER.h}" fill="url(#space)"/>` + stars(rand, COVER, 90, 1.8) +
    `<circle cx="395" cy="560" r="150" fill="url(#planetA)"/>` +
    `<ellipse cx="395" cy="560" rx="230" ry="42" fill="none" stroke="#ffd9a0" stroke-width="10" opacity="0.8" transform="rotate(-18 395 560)"/>` +
    `<circle cx="95" cy="300" r="62" fill="url(#planetB)"/>` +
    `<path d="M120 250 Q 250 150 360 420" fill="none" stroke="#fff" stroke-width="4" stroke-dasharray="4 14" stroke-linecap="round" opacity="0.7"/>` +
    rocket + title('STAR HOPPER', { x: 250, y: 120, size: 52 });
  return svg(COVER, defs, body);
}

// ---- Pixel Farm: a barn and crops drawn in big square pixels ----------------------------
function pixelFarm() {
  const P = 20;
  const px = (x, y, c, w = 1, h = 1) => `<rect x="${x * P}" y="${y * P}" width="${w * P}" height="${h * P}" fill="${c}"/>`;
  let body = `<rect width="${COVER.w}" height="${COVER.h}" fill="url(#sky)"/>`;
  // sun and a cloud
  body += px(19, 8, '#ffd23f', 4, 4) + px(18, 9, '#ffd23f', 1, 2) + px(23, 9, '#ffd23f', 1, 2) + px(19, 7, '#ffd23f', 4, 1) + px(19, 12, '#ffd23f', 4, 1);
  body += px(2, 9, '#fff', 5, 1) + px(3, 8, '#fff', 2, 1) + px(1, 10, '#fff', 7, 1);
  // hills in stripes of pixels
  const hill = [16, 16, 15, 15, 14, 14, 14, 15, 15, 16, 16, 16, 17, 17, 16, 15, 15, 15, 16, 16, 17, 17, 17, 16, 16];
  hill.forEach((top, x) => { body += px(x, top, '#5dbb3f', 1, 34 - top) + px(x, top, '#7ed957'); });
  // barn
  body += px(4, 15, '#b3261e', 8, 8) + px(5, 14, '#b3261e', 6, 1) + px(6, 13, '#b3261e', 4, 1) + px(7, 12, '#8e1b15', 2, 1);
  body += px(6, 18, '#f4e9d8', 4, 5) + px(7, 19, '#b3261e', 2, 3) + px(6, 18, '#f4e9d8', 1, 5) + px(9, 18, '#f4e9d8', 1, 5);
  body += px(7, 15, '#f4e9d8', 2, 2);
  // field rows with sprouts and ripe crops
  for (let row = 0; row < 6; row++) {
    const y = 24 + row * 1.5;
    body += px(0, y, '#7a4a24', 25, 1);
    for (let x = 1 + (row % 2); x < 25; x += 3) body += px(x, y - 0.5, row % 3 === 0 ? '#ffcf33' : '#2f8f2f', 1, 0.5);
  }
  body += title('PIXEL FARM', { x: 250, y: 120, size: 60, family: "'DejaVu Sans Mono', 'Courier New', monospace", stroke: '#3b2a1a' });
  const defs = linear('sky', [[0, '#5ec8ff'], [1, '#c9f0ff']]);
  return svg(COVER, defs, body);
}

// ---- Neon Racer: a synthwave road under a striped sun ----------------------------------
function neonScene({ w, h }, heading, headingSize) {
  const horizon = Math.round(h * 0.56);
  const cx = w / 2;
  const sunR = Math.round(Math.min(w, h) * 0.3);
  let grid = '';
  for (let i = -10; i <= 10; i++) {
    grid += `<line x1="${n(cx + i * 14)}" y1="${horizon}" x2="${n(cx + i * w * 0.22)}" y2="${h}" stroke="#ff3bd4" stroke-width="2"/>`;
  }
  for (let k = 1; k <= 9; k++) {
    const y = horizon + (h - horizon) * Math.pow(k / 9, 2.2);
    grid += `<line x1="0" y1="${n(y)}" x2="${w}" y2="${n(y)}" stroke="#ff3bd4" stroke-width="2"/>`;
  }
  let bands = '';
  for (let k = 0; k < 5; k++) {
    const y = horizon - sunR * 0.55 + k * sunR * 0.13;
    bands += `<rect x="${cx - sunR}" y="${n(y)}" width="${sunR * 2}" height="${n(3 + k * 2.2)}" fill="#1a0533"/>`;
  }
  const roadTop = 10, roadBottom = w * 0.36;
  const carW = Math.min(w * 0.3, 150), carY = h - carW * 0.62;
  const defs = linear('dusk', [[0, '#12002b'], [0.55, '#4a0a5e'], [1, '#ff4f9a']]) +
    linear('sun', [[0, '#ffe45c'], [0.5, '#ff8a3d'], [1, '#ff2d95']]) +
    linear('floor', [[0, '#2a0140'], [1, '#0b0016']]) + glow('neon', 4) + glow('neonBig', 9);
  const body =
    `<rect width="${w}" height="${h}" fill="url(#dusk)"/>` +
    `<circle cx="${cx}" cy="${horizon}" r="${sunR}" fill="url(#sun)" filter="url(#neonBig)"/>` + bands +
    `<rect x="0" y="${horizon}" width="${w}" height="${h - horizon}" fill="url(#floor)"/>` +
    `<g filter="url(#neon)" opacity="0.9">${grid}</g>` +
    `<path d="M${cx - roadTop} ${horizon} L${cx + roadTop} ${horizon} L${n(cx + roadBottom)} ${h} L${n(cx - roadBottom)} ${h} Z" fill="#14001f" stroke="#38f2ff" stroke-width="3" filter="url(#neon)"/>` +
    `<path d="M${cx} ${horizon + 6} L${cx} ${h}" stroke="#ffe45c" stroke-width="4" stroke-dasharray="14 18"/>` +
    `<g transform="translate(${n(cx - carW / 2)} ${n(carY)})">` +
    `<path d="M${n(carW * 0.18)} 0 L${n(carW * 0.82)} 0 L${carW} ${n(carW * 0.3)} L${carW} ${n(carW * 0.55)} L0 ${n(carW * 0.55)} L0 ${n(carW * 0.3)} Z" fill="#0d0d1a" stroke="#38f2ff" stroke-width="3" filter="url(#neon)"/>` +
    `<rect x="${n(carW * 0.05)} " y="${n(carW * 0.33)}" width="${n(carW * 0.25)}" height="${n(carW * 0.08)}" fill="#ff2d55" filter="url(#neon)"/>` +
    `<rect x="${n(carW * 0.7)}" y="${n(carW * 0.33)}" width="${n(carW * 0.25)}" height="${n(carW * 0.08)}" fill="#ff2d55" filter="url(#neon)"/></g>` +
    title(heading, { x: cx, y: Math.round(headingSize * 1.9), size: headingSize, fill: '#b8fbff', stroke: '#ff2d95', filter: 'neon' });
  return svg({ w, h }, defs, body);
}

// ---- Dungeon Dash: a torch by a dark doorway in a brick wall ---------------------------
function dungeonDash() {
  const rand = seeded(11);
  let bricks = '';
  const bw = 70, bh = 34;
  for (let row = 0; row * bh < COVER.h; row++) {
    for (let col = -1; col * bw < COVER.w; col++) {
      const x = col * bw + (row % 2 ? bw / 2 : 0);
      const shade = 40 + Math.floor(rand() * 22);
      bricks += `<rect x="${x + 2}" y="${row * bh + 2}" width="${bw - 4}" height="${bh - 4}" rx="3" fill="rgb(${shade},${shade + 4},${shade + 16})"/>`;
    }
  }
  const defs = radial('light', [[0, '#ffb347', 0.75], [0.45, '#ff7b00', 0.25], [1, '#000', 0]], { r: 0.5 }) +
    radial('vignette', [[0.55, '#000', 0], [1, '#000', 0.85]], { r: 0.75 }) +
    linear('fire', [[0, '#fff6b0'], [0.45, '#ffb020'], [1, '#e23b0e']]) +
    linear('gold', [[0, '#fff0a8'], [1, '#d99a1e']]) + glow('flicker', 5);
  const body =
    `<rect width="${COVER.w}" height="${COVER.h}" fill="#15131f"/>` + bricks +
    `<path d="M150 680 L150 400 Q250 290 350 400 L350 680 Z" fill="#07060c" stroke="#2b2638" stroke-width="10"/>` +
    `<rect x="150" y="620" width="200" height="60" fill="#0d0b14"/>` +
    `<circle cx="420" cy="330" r="200" fill="url(#light)"/>` +
    `<rect x="410" y="340" width="20" height="90" rx="4" fill="#5a3a1e" stroke="#2a1a0c" stroke-width="3"/>` +
    `<rect x="400" y="330" width="40" height="18" rx="4" fill="#6b6b78" stroke="#2b2b36" stroke-width="3"/>` +
    `<path d="M420 236 C 450 280 452 312 420 332 C 388 312 396 282 420 236 Z" fill="url(#fire)" filter="url(#flicker)"/>` +
    `<path d="M420 276 C 434 298 434 316 420 326 C 406 316 410 298 420 276 Z" fill="#fff6b0"/>` +
    `<rect width="${COVER.w}" height="${COVER.h}" fill="url(#vignette)"/>` +
    title('DUNGEON', { x: 250, y: 112, size: 66, fill: 'url(#gold)', stroke: '#2a1606' }) +
    title('DASH', { x: 250, y: 184, size: 66, fill: 'url(#gold)', stroke: '#2a1606' });
  return svg(COVER, defs, body);
}

// ---- Sky Tiles: floating isometric tiles among clouds ----------------------------------
function skyTiles() {
  const tile = (x, y, top, left, right) =>
    `<g transform="translate(${x} ${y})">` +
    `<path d="M0 0 L48 -26 L96 0 L48 26 Z" fill="${top}"/>` +
    `<path d="M0 0 L48 26 L48 54 L0 28 Z" fill="${left}"/>` +
    `<path d="M96 0 L48 26 L48 54 L96 28 Z" fill="${right}"/></g>`;
  const colours = [
    ['#ffd166', '#e0a83a', '#c48a24'], ['#7bdff2', '#4fb3c7', '#3a8fa1'],
    ['#f28482', '#d0605e', '#ad4846'], ['#b8f2a0', '#86c96d', '#68a852'], ['#cdb4ff', '#a58be0', '#8670c0'],
  ];
  const layout = [[60, 300, 0], [156, 300, 1], [108, 326, 2], [252, 360, 3], [300, 334, 4], [204, 412, 0],
    [348, 440, 2], [120, 470, 4], [216, 520, 1], [312, 560, 3], [72, 590, 2]];
  const cloud = (x, y, s) =>
    `<g transform="translate(${x} ${y}) scale(${s})" fill="#fff" opacity="0.92">` +
    `<ellipse cx="0" cy="0" rx="60" ry="26"/><ellipse cx="-38" cy="8" rx="40" ry="20"/><ellipse cx="44" cy="10" rx="44" ry="20"/><ellipse cx="6" cy="-18" rx="34" ry="24"/></g>`;
  const defs = linear('dawn', [[0, '#6fa8ff'], [0.6, '#ffc4d6'], [1, '#ffe7b3']]);
  const body =
    `<rect width="${COVER.w}" height="${COVER.h}" fill="url(#dawn)"/>` +
    cloud(100, 210, 1) + cloud(400, 260, 0.8) + cloud(420, 620, 1.2) +
    layout.map(([x, y, c]) => tile(x, y, ...colours[c])).join('') +
    cloud(60, 660, 1.1) +
    title('SKY TILES', { x: 250, y: 120, size: 64, stroke: '#3a5bd9' });
  return svg(COVER, defs, body);
}

// ---- News: a welcome card with the launcher's ring ------------------------------------
function welcomeNews() {
  const rand = seeded(3);
  let confetti = '';
  const colours = ['#f5b83d', '#a855f7', '#22c55e', '#38bdf8', '#f472b6'];
  for (let i = 0; i < 46; i++) {
    const x = n(rand() * NEWS.w), y = n(rand() * NEWS.h);
    confetti += `<rect x="${x}" y="${y}" width="10" height="5" rx="2" fill="${colours[i % colours.length]}" transform="rotate(${Math.round(rand() * 180)} ${x} ${y})" opacity="0.85"/>`;
  }
  const defs = linear('violet', [[0, '#2d1f40'], [1, '#5b2a8c']], { x2: 1, y2: 1 });
  const body =
    `<rect width="${NEWS.w}" height="${NEWS.h}" fill="url(#violet)"/>` + confetti +
    `<rect x="250" y="70" width="140" height="140" rx="32" fill="#3b2f8f"/>` +
    `<circle cx="320" cy="140" r="45" fill="none" stroke="#f5b83d" stroke-width="21"/><circle cx="320" cy="140" r="11" fill="#f5b83d"/>` +
    title('Orv Launcher', { x: 320, y: 290, size: 52 });
  return svg(NEWS, defs, body);
}

export const PICTURES = {
  'star-hopper-cover.svg': starHopper,
  'pixel-farm-cover.svg': pixelFarm,
  'neon-racer-cover.svg': () => neonScene(COVER, 'NEON RACER', 56),
  'dungeon-dash-cover.svg': dungeonDash,
  'sky-tiles-cover.svg': skyTiles,
  'news-welcome.svg': welcomeNews,
  'news-neon-racer.svg': () => neonScene(NEWS, 'NEON RACER 2.0.1', 40),
};

const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node make_demo_art.mjs OUT_DIR');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
for (const [name, draw] of Object.entries(PICTURES)) writeFileSync(join(outDir, name), draw());
