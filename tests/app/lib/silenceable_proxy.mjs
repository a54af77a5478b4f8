// A TCP relay in front of a backend that can fall silent: after silence() it accepts
// every connection and never answers, and requests on connections it already relays
// are no longer passed on. What a backend looks like when it hangs. After refuse()
// nothing listens at its address any more (connections are refused), as when the
// backend is down; a later silence() listens there again, silent.
//
//   const proxy = await startSilenceableProxy(backend.url);
//   proxy.url                // base URL to give the launcher
//   await proxy.refuse();    // from now on connections are refused
//   await proxy.silence();   // from now on nothing is answered
//   await proxy.stop();
import { connect, createServer } from 'node:net';

export async function startSilenceableProxy(targetUrl) {
  const target = new URL(targetUrl);
  let silent = false;
  const relays = new Set();
  const held = new Set();

  const server = createServer((client) => {
    client.on('error', () => {});
    if (silent) {
      held.add(client);
      client.on('close', () => held.delete(client));
      return;
    }
    const upstream = connect(Number(target.port), target.hostname);
    const relay = { client, upstream };
    relays.add(relay);
    upstream.on('error', () => client.destroy());
    client.on('close', () => { relays.delete(relay); upstream.destroy(); });
    upstream.on('close', () => client.destroy());
    client.pipe(upstream);
    upstream.pipe(client);
  });
  const listen = (port) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const dropAll = () => {
    for (const { client, upstream } of relays) { client.destroy(); upstream.destroy(); }
    for (const client of held) client.destroy();
  };
  await listen(0);
  const port = server.address().port;
  let refusing = false;

  return {
    url: `http://127.0.0.1:${port}`,
    // Resolves once the address answers silently (at once, unless it was refusing).
    silence() {
      silent = true;
      // Keep-alive connections stay open but carry no further request upstream.
      for (const { client, upstream } of relays) {
        client.unpipe(upstream);
        client.pause();
      }
      if (!refusing) return Promise.resolve();
      refusing = false;
      return listen(port);
    },
    async refuse() {
      if (refusing) return;
      refusing = true;
      dropAll();
      await new Promise((resolve) => server.close(resolve));
    },
    async stop() {
      dropAll();
      if (!refusing) await new Promise((resolve) => server.close(resolve));
    },
  };
}
