// A TCP relay in front of a backend that can fall silent: after silence() it accepts
// every connection and never answers, and requests on connections it already relays
// are no longer passed on. What a backend looks like when it hangs.
//
//   const proxy = await startSilenceableProxy(backend.url);
//   proxy.url          // base URL to give the launcher
//   proxy.silence();   // from now on nothing is answered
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
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });

  return {
    url: `http://127.0.0.1:${server.address().port}`,
    silence() {
      silent = true;
      // Keep-alive connections stay open but carry no further request upstream.
      for (const { client, upstream } of relays) {
        client.unpipe(upstream);
        client.pause();
      }
    },
    async stop() {
      for (const { client, upstream } of relays) { client.destroy(); upstream.destroy(); }
      for (const client of held) client.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
