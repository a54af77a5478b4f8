// Draws the launcher icon (a gold ring around a dot on a violet rounded square) and
// writes icon.png (256 x 256) and icon.ico (the same PNG inside an ICO container).
// Run once with `node host/icons/make_icons.mjs`; the results are committed.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const N = 256;
const violet = [59, 47, 143, 255];
const gold = [245, 184, 61, 255];

function pixel(x, y) {
  const cx = x + 0.5, cy = y + 0.5;
  // rounded square, corner radius 56, margin 8
  const r = 56, lo = 8 + r, hi = N - 8 - r;
  const qx = Math.max(lo - cx, 0, cx - hi), qy = Math.max(lo - cy, 0, cy - hi);
  if (cx < 8 || cy < 8 || cx > N - 8 || cy > N - 8 || Math.hypot(qx, qy) > r) return [0, 0, 0, 0];
  const d = Math.hypot(cx - 128, cy - 128);
  if (d <= 78 && d >= 42) return gold;
  if (d < 20) return gold;
  return violet;
}

const raw = Buffer.alloc((N * 4 + 1) * N);
for (let y = 0; y < N; y++) {
  raw[y * (N * 4 + 1)] = 0;
  for (let x = 0; x < N; x++) Buffer.from(pixel(x, y)).copy(raw, y * (N * 4 + 1) + 1 + x * 4);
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
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(N, 0); ihdr.writeUInt32BE(N, 4);
ihdr[8] = 8; ihdr[9] = 6; // 8-bit RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
]);

const dir = Buffer.alloc(22);
dir.writeUInt16LE(0, 0); dir.writeUInt16LE(1, 2); dir.writeUInt16LE(1, 4); // ICO, one image
dir[6] = 0; dir[7] = 0; // 0 means 256
dir.writeUInt16LE(1, 10); dir.writeUInt16LE(32, 12);
dir.writeUInt32LE(png.length, 14); dir.writeUInt32LE(22, 18);

const here = new URL('.', import.meta.url);
writeFileSync(new URL('icon.png', here), png);
writeFileSync(new URL('icon.ico', here), Buffer.concat([dir, png]));
