// Serves one archive over HTTP with byte ranges and an ETag, and can hold a download
// half-way: while holding, a request for the archive from its start (or from any
// point) gets the bytes before `holdAt` and then nothing more, the connection left
// open, as when a launcher is killed in the middle of a download. Requests for the
// archive's end (`bytes=-N`) are always answered in full.
//
//   const server = await startHeldArchiveServer(bytes, { holdAt: 1000 });
//   server.url              // the archive's address
//   server.requests         // [{ range, ifRange }] in arrival order (null when absent)
//   server.release();       // from now on every request is answered in full
//   await server.stop();
import { createServer } from 'node:http';

const ETAG = '"held-archive-1"';

// [first, last] of a single range against `size`; null for a header we do not serve.
function rangeOf(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(header);
  if (!m || (m[1] === '' && m[2] === '')) return null;
  if (m[1] === '') return [Math.max(0, size - Number(m[2])), size - 1];
  const first = Number(m[1]);
  const last = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  return first <= last ? [first, last] : null;
}

export async function startHeldArchiveServer(bytes, { holdAt }) {
  let holding = true;
  const requests = [];
  const held = new Set();

  const server = createServer((req, res) => {
    const range = req.headers.range ?? null;
    const ifRange = req.headers['if-range'] ?? null;
    requests.push({ range, ifRange });
    const size = bytes.length;
    let [first, last] = [0, size - 1];
    let partial = false;
    if (range !== null && (ifRange === null || ifRange === ETAG)) {
      const asked = rangeOf(range, size);
      if (!asked) {
        res.writeHead(416, { 'Content-Range': `bytes */${size}` }).end();
        return;
      }
      [first, last] = asked;
      partial = true;
    }
    const headers = { 'Content-Type': 'application/zip', 'Accept-Ranges': 'bytes', ETag: ETAG, 'Content-Length': last - first + 1 };
    if (partial) headers['Content-Range'] = `bytes ${first}-${last}/${size}`;
    res.writeHead(partial ? 206 : 200, headers);
    const tail = range !== null && range.startsWith('bytes=-');
    if (!holding || tail) {
      res.end(bytes.subarray(first, last + 1));
      return;
    }
    held.add(res);
    res.on('close', () => held.delete(res));
    if (first < holdAt) res.write(bytes.subarray(first, Math.min(holdAt, last + 1)));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/game.zip`,
    requests,
    release() { holding = false; },
    async stop() {
      for (const res of held) res.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
