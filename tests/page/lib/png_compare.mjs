// Tolerant PNG comparison for screenshot tests: pixels count as equal when every
// channel differs by at most `channelTolerance`; an image matches when the share of
// unequal pixels is at most `maxDiffRatio`. Small anti-aliasing differences pass,
// a changed colour, size or layout does not.
//
//   await expectMatchesReference(await page.screenshot(), 'reference/x.png');
//
// Set ORV_UPDATE_SNAPSHOTS=1 to (re)write the reference instead of comparing. On a
// mismatch the actual image and a diff (unequal pixels in red) are written to
// tests/page/test-results/.
import { PNG } from 'pngjs';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const PAGE_TESTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export function comparePng(actualBuf, expectedBuf, { channelTolerance = 48 } = {}) {
  const a = PNG.sync.read(actualBuf);
  const e = PNG.sync.read(expectedBuf);
  if (a.width !== e.width || a.height !== e.height) {
    return { sameSize: false, diffPixels: Infinity, ratio: 1, size: `${a.width}x${a.height} vs ${e.width}x${e.height}` };
  }
  const diff = new PNG({ width: a.width, height: a.height });
  let diffPixels = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    let differs = false;
    for (let c = 0; c < 4; c++) {
      if (Math.abs(a.data[i + c] - e.data[i + c]) > channelTolerance) differs = true;
    }
    if (differs) diffPixels++;
    diff.data[i] = differs ? 255 : a.data[i] >> 2;
    diff.data[i + 1] = differs ? 0 : a.data[i + 1] >> 2;
    diff.data[i + 2] = differs ? 0 : a.data[i + 2] >> 2;
    diff.data[i + 3] = 255;
  }
  const total = a.width * a.height;
  return { sameSize: true, diffPixels, ratio: diffPixels / total, diffPng: PNG.sync.write(diff) };
}

export function expectMatchesReference(actualBuf, refRelPath, { channelTolerance = 48, maxDiffRatio = 0.002 } = {}) {
  const refPath = path.resolve(PAGE_TESTS, refRelPath);
  if (process.env.ORV_UPDATE_SNAPSHOTS === '1') {
    mkdirSync(path.dirname(refPath), { recursive: true });
    writeFileSync(refPath, actualBuf);
    return;
  }
  if (!existsSync(refPath)) {
    throw new Error(`no reference image ${refRelPath}; run with ORV_UPDATE_SNAPSHOTS=1 to create it`);
  }
  const result = comparePng(actualBuf, readFileSync(refPath), { channelTolerance });
  if (result.sameSize && result.ratio <= maxDiffRatio) return;
  const outDir = path.join(PAGE_TESTS, 'test-results');
  mkdirSync(outDir, { recursive: true });
  const base = path.basename(refRelPath, '.png');
  writeFileSync(path.join(outDir, `${base}.actual.png`), actualBuf);
  if (result.diffPng) writeFileSync(path.join(outDir, `${base}.diff.png`), result.diffPng);
  throw new Error(
    result.sameSize
      ? `${refRelPath}: ${result.diffPixels} pixels differ (${(result.ratio * 100).toFixed(2)} %, allowed ${(maxDiffRatio * 100).toFixed(2)} %); see test-results/`
      : `${refRelPath}: size differs (${result.size})`
  );
}
