// Requests to the launcher's loopback game API as a native game sends them: no
// Origin, the Host of the loopback API.
import { request } from 'node:http';

// Answers { status, body } (the body as text).
export function gameRequest(method, path, body) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: 7432, method, path, headers: { 'content-type': 'application/json' } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => { text += d; });
        res.on('end', () => resolve({ status: res.statusCode, body: text }));
      });
    req.on('error', reject);
    req.end(body);
  });
}
