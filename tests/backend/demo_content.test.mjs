// The demo catalogue as a new player meets it: every game has a cover of its own and
// every news article a picture, served by the service; every demo game, once
// unpacked and started, asks the launcher's game API who is signed in and reports its
// own achievement only for a signed-in player, and leaves launched.txt in every case.
// A fake game API stands in for the launcher on 127.0.0.1:7432 (the ctest resource
// lock "launcher" keeps the real one away meanwhile).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startBackend } from '../support/backend.mjs';

const run = promisify(execFile);
let backend;
let games;
let work;

before(async () => {
  backend = await startBackend();
  games = (await (await fetch(`${backend.url}/config`)).json()).games;
  work = mkdtempSync(join(tmpdir(), 'orv-demo-content-'));
});
after(async () => {
  await backend.stop();
  rmSync(work, { recursive: true, force: true });
});

async function picture(url) {
  assert.ok(url.startsWith(`${backend.url}/files/`), url);
  const res = await fetch(url);
  assert.equal(res.status, 200, url);
  assert.equal(res.headers.get('content-type'), 'image/svg+xml');
  const text = await res.text();
  assert.match(text, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="\d+" height="\d+"/);
  assert.match(text, /<\/svg>\n$/);
  return text;
}

test('every demo game has a cover of its own, titled with its name', async () => {
  assert.equal(games.length, 5);
  const covers = new Set();
  for (const g of games) {
    const svg = await picture(g.cover);
    assert.match(svg, /width="500" height="680"/, 'card proportions');
    // The title is drawn in capitals, possibly over two lines.
    for (const word of g.title.toUpperCase().split(' ')) assert.ok(svg.includes(word), `${g.title}: ${word}`);
    covers.add(svg);
  }
  assert.equal(covers.size, games.length, 'covers differ');
});

test('every demo news article has a picture', async () => {
  const reply = await (await fetch(`${backend.url}/news`)).json();
  const articles = Array.isArray(reply) ? reply : reply.articles;
  assert.equal(articles.length, 2);
  const pictures = new Set();
  for (const a of articles) pictures.add(await picture(a.image));
  assert.equal(pictures.size, 2);
});

// A stand-in for the launcher's game API: answers /auth as told and records every
// request it gets.
async function fakeGameApi(authReply) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body });
      res.setHeader('Content-Type', 'application/json');
      if (req.method === 'GET' && req.url === '/auth') res.end(authReply);
      else if (req.method === 'POST' && req.url === '/achievement') res.end('{"ok":true,"new":true}');
      else res.writeHead(404).end('{"error":"Not found"}');
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(7432, '127.0.0.1', resolve);
  });
  return { requests, close: () => new Promise((r) => server.close(r)) };
}

// Downloads and unpacks a game; returns its folder and program.
async function unpack(g) {
  const folder = join(work, `game-${g.id}`);
  const archive = join(work, `game-${g.id}.zip`);
  writeFileSync(archive, Buffer.from(await (await fetch(g.downloadUrl || g.zipUrl)).arrayBuffer()));
  execFileSync('unzip', ['-q', '-o', archive, '-d', folder]);
  return { folder, exe: join(folder, g.exe) };
}

const markerOf = (folder) =>
  Object.fromEntries(readFileSync(join(folder, 'launched.txt'), 'utf8').trim().split('\n').map((l) => {
    const eq = l.indexOf('=');
    return [l.slice(0, eq), l.slice(eq + 1)];
  }));

const SIGNED_IN = '{"ok":true,"username":"ann \\"the\\" player","token":"tok-1"}';
const SIGNED_OUT = '{"ok":false,"error":"Не авторизован в ORV Launcher"}';

test('a started demo game reports its own achievement only for a signed-in player', async () => {
  const seen = { ids: new Set(), icons: new Set() };
  for (const g of games) {
    const { folder, exe } = await unpack(g);
    const cases = [
      { name: 'signed in', auth: SIGNED_IN, player: 'ann \\"the\\" player', posts: 1 },
      { name: 'signed out', auth: SIGNED_OUT, player: '', posts: 0, outcome: 'skipped: nobody is signed in' },
      { name: 'no launcher', auth: null, player: '', posts: 0, outcome: 'skipped: the launcher does not answer' },
    ];
    for (const c of cases) {
      const api = c.auth === null ? null : await fakeGameApi(c.auth);
      try {
        await run(exe, ['--demo', c.name], { cwd: work, timeout: 30000 });
      } finally {
        if (api) await api.close();
      }
      const marker = markerOf(folder);
      const label = `${g.title}, ${c.name}`;
      assert.equal(marker.game, g.title, label);
      assert.equal(marker.args, `--demo ${c.name}`, label);
      assert.equal(marker.cwd, work, label);
      assert.equal(marker.player, c.player, label);
      if (!api) {
        assert.equal(marker.achievement, c.outcome, label);
        continue;
      }
      assert.deepEqual(api.requests.filter((r) => r.method === 'GET').map((r) => r.url), ['/auth'], label);
      const posts = api.requests.filter((r) => r.method === 'POST');
      assert.equal(posts.length, c.posts, label);
      if (c.posts === 0) {
        assert.equal(marker.achievement, c.outcome, label);
        continue;
      }
      assert.equal(posts[0].url, '/achievement', label);
      assert.equal(marker.achievement, '{"ok":true,"new":true}', label);
      const record = JSON.parse(posts[0].body);
      assert.deepEqual(Object.keys(record).sort(), ['desc', 'icon', 'id', 'title'], label);
      for (const key of ['id', 'title', 'icon']) assert.ok(record[key].length > 0, `${label}: ${key}`);
      seen.ids.add(record.id);
      seen.icons.add(record.icon);
    }
  }
  assert.equal(seen.ids.size, games.length, 'achievement ids differ');
  assert.equal(seen.icons.size, games.length, 'achievement icons differ');
});
