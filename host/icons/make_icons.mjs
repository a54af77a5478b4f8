// Draws the launcher icon (a gold ring around a dot on a violet rounded square) and
// writes icon.png (256 x 256, compiled into the executable), icon.ico (the same PNG
// inside an ICO container) and hicolor/NxN.png for the desktop's icon theme, in the
// sizes 16 to 512. Each pixel is the mean of 4 x 4 samples, so small sizes stay smooth.
// Run with `node host/icons/make_icons.mjs`; the results are committed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

export const HICOLOR_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];
const violet = [59, 47, 143];
const gold = [245, 184, 61];
const SAMPLES = 4;

// Colour at a point of the 256-unit design square, or null outside the icon.
function design(x, y) {
  // rounded square, corner radius 56, margin 8
  const r = 56, lo = 8 + r, hi = 256 - 8 - r;
  const qx = Math.max(lo - x, 0, x - hi), qy = Math.max(lo - y, 0, y - hi);
  if (x < 8 || y < 8 || x > 248 || y > 248 || Math.hypot(qx, qy) > r) return null;
  const d = Math.hypot(x - 128, y - 128);
  if ((d <= 78 && d >= 42) || d < 20) return gold;
  return violet;
}

function pixel(px, py, size) {
  const acc = [0, 0, 0, 0];
  for (let sy = 0; sy < SAMPLES; sy++) {
    for (let sx = 0; sx < SAMPLES; sx++) {
      const c = design(((px + (sx + 0.5) / SAMPLES) * 256) / size, ((py + (sy + 0.5) / SAMPLES) * 256) / size);
      if (!c) continue;
      acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1;
    }
  }
  if (acc[3] === 0) return [0, 0, 0, 0];
  // Colour averaged over the covered samples; coverage becomes alpha.
  return [acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], (255 * acc[3]) / (SAMPLES * SAMPLES)].map(Math.round);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

function png(size) {
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) Buffer.from(pixel(x, y, size)).copy(raw, y * (size * 4 + 1) + 1 + x * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; // 8-bit RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

const here = new URL('.', import.meta.url);
const main = png(256);
const dir = Buffer.alloc(22);
dir.writeUInt16LE(0, 0); dir.writeUInt16LE(1, 2); dir.writeUInt16LE(1, 4); // ICO, one image
dir[6] = 0; dir[7] = 0; // 0 means 256
dir.writeUInt16LE(1, 10); dir.writeUInt16LE(32, 12);
dir.writeUInt32LE(main.length, 14); dir.writeUInt32LE(22, 18);
writeFileSync(new URL('icon.png', here), main);
writeFileSync(new URL('icon.ico', here), Buffer.concat([dir, main]));
mkdirSync(new URL('hicolor/', here), { recursive: true });
for (const size of HICOLOR_SIZES) writeFileSync(new URL(`hicolor/${size}x${size}.png`, here), png(size));
