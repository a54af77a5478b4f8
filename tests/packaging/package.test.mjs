// Desktop integration files pass the freedesktop validators, and scripts/package.sh
// builds a Debian package whose dependencies, fields and files are those a desktop
// program needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { APP_ID, env, packagePath, tool, unpackPackage } from './lib.mjs';

const REPO = resolve(import.meta.dirname, '..', '..');

function validate(desktopEntry, metainfo) {
  const desktop = tool('desktop-file-validate', [desktopEntry]);
  assert.equal(desktop.status, 0, desktop.out);
  assert.equal(desktop.out.trim(), '', 'desktop-file-validate has remarks');
  const appstream = tool('appstreamcli', ['validate', '--no-net', '--explain', metainfo]);
  assert.equal(appstream.status, 0, appstream.out);
  assert.doesNotMatch(appstream.out, /^[EW]: /m, appstream.out);
}

test('the desktop entry and the AppStream metainfo pass their validators', () => {
  validate(env('ORV_DESKTOP_ENTRY'), env('ORV_METAINFO'));
  // The screenshots it names are the README's, published under the home page.
  const metainfo = readFileSync(env('ORV_METAINFO'), 'utf8');
  const images = [...metainfo.matchAll(/<image type="source" width="960" height="640">(https:\/\/[^<]+)<\/image>/g)].map((m) => m[1]);
  assert.deepEqual(images.map((url) => url.replace(/^.*\/docs\//, 'docs/')), ['docs/library.png', 'docs/install-dialog.png', 'docs/achievement.png']);
  for (const image of images) assert.ok(existsSync(join(REPO, image.replace(/^.*\/docs\//, 'docs/'))), image);
  assert.match(metainfo, /<screenshot type="default">\s*<caption>[^<]+<\/caption>\s*<image[^>]*>[^<]*\/docs\/library\.png</);
});

test('the validators notice an entry without a type and a screenshot that is not on the web', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'orv-broken-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const entry = join(dir, `${APP_ID}.desktop`);
  writeFileSync(entry, readFileSync(env('ORV_DESKTOP_ENTRY'), 'utf8').replace(/^Type=.*\n/m, ''));
  assert.notEqual(tool('desktop-file-validate', [entry]).status, 0);
  const metainfo = join(dir, `${APP_ID}.metainfo.xml`);
  writeFileSync(metainfo, readFileSync(env('ORV_METAINFO'), 'utf8').replace(/https:\/\/[^<]*\/docs\//g, 'file:///usr/share/docs/'));
  const result = tool('appstreamcli', ['validate', '--no-net', metainfo]);
  assert.notEqual(result.status, 0);
  assert.match(result.out, /web-url-expected/);
});

// The fields of a control file, "Key: value" per line.
function controlFields(deb) {
  const text = execFileSync('dpkg-deb', ['--field', deb], { encoding: 'utf8' });
  return Object.fromEntries(text.trim().split('\n').filter((l) => /^\S/.test(l)).map((l) => {
    const colon = l.indexOf(':');
    return [l.slice(0, colon), l.slice(colon + 1).trim()];
  }));
}

// Width and height from a PNG's header.
function pngSize(file) {
  const data = readFileSync(file);
  assert.equal(data.subarray(1, 4).toString('latin1'), 'PNG', file);
  return [data.readUInt32BE(16), data.readUInt32BE(20)];
}

test('package.sh built a .deb with the launcher, its desktop files and its dependencies', (t) => {
  // The script's last line names the package (the build ran before the tests).
  const deb = packagePath();
  assert.match(deb, /\/orv-launcher_1\.0\.0_[a-z0-9]+\.deb$/);
  assert.ok(existsSync(deb), deb);

  const fields = controlFields(deb);
  assert.equal(fields.Package, 'orv-launcher');
  assert.equal(fields.Version, '1.0.0');
  assert.equal(fields.Section, 'games');
  assert.equal(fields.Architecture, execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim());
  const depends = fields.Depends.split(',').map((d) => d.trim().split(' ')[0]);
  // From the binary (shlibdeps) and the emoji font.
  for (const needed of ['libc6', 'libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsecret-1-0', 'libcurl4', 'fonts-noto-color-emoji'])
    assert.ok(depends.includes(needed), `Depends lacks ${needed}: ${fields.Depends}`);
  assert.ok(!depends.some((d) => d.endsWith('-dev')), fields.Depends);
  // What `apt-get install ./that.deb` would do here: every dependency resolves.
  const plan = spawnSync('apt-get', ['install', '--simulate', '--no-install-recommends', deb], { encoding: 'utf8' });
  assert.equal(plan.status, 0, plan.stdout + plan.stderr);
  assert.match(plan.stdout, /^Inst orv-launcher /m, plan.stdout);

  const root = unpackPackage(deb);
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const files = execFileSync('find', [root, '-type', 'f', '-printf', '/%P\\n'], { encoding: 'utf8' }).trim().split('\n').sort();
  const icons = [16, 24, 32, 48, 64, 128, 256, 512].map((s) => `/usr/share/icons/hicolor/${s}x${s}/apps/${APP_ID}.png`);
  const expected = [
    '/usr/bin/orv-launcher',
    `/usr/share/applications/${APP_ID}.desktop`,
    `/usr/share/metainfo/${APP_ID}.metainfo.xml`,
    '/usr/share/doc/orv-launcher/fonts/nunito-OFL.txt',
    '/usr/share/doc/orv-launcher/fonts/rubik-OFL.txt',
    ...icons,
  ].sort();
  assert.deepEqual(files, expected);
  for (const icon of icons) {
    const size = Number(/\/(\d+)x/.exec(icon)[1]);
    assert.deepEqual(pngSize(join(root, icon)), [size, size], icon);
  }
  validate(join(root, `usr/share/applications/${APP_ID}.desktop`), join(root, `usr/share/metainfo/${APP_ID}.metainfo.xml`));
  // Stripped release build: no debugging sections, no test seams.
  const binary = join(root, 'usr/bin/orv-launcher');
  assert.doesNotMatch(execFileSync('readelf', ['-S', binary], { encoding: 'utf8' }), /\.debug_info/);
  assert.equal(readFileSync(binary).includes('ORV_TEST_SERVER_URL'), false, 'test seams in the packaged binary');
});
