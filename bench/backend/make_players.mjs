// Registers benchmark players on a running service and writes "name password" lines.
//   node make_players.mjs URL OUTBOX_FILE COUNT OUT_FILE
// Each registration comes from its own X-Forwarded-For address (the service trusts
// 127.0.0.1 as its proxy), so the per-address limit does not stop the set-up.
import fs from 'node:fs';

const [url, outbox, count, outFile] = process.argv.slice(2);
const lastCode = (email) => {
  const mails = fs.readFileSync(outbox, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return mails.filter((m) => m.to === email).pop()?.code;
};
const post = async (path, body, from) => {
  const res = await fetch(url + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': from },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
};

const lines = [];
for (let i = 0; i < Number(count); i++) {
  const username = `bench${i}`;
  const email = `${username}@gmail.com`;
  const password = `pass-${i}-word`;
  const from = `172.16.${Math.floor(i / 250)}.${(i % 250) + 1}`;
  const reg = await post('/auth/register', { username, password, email }, from);
  if (reg.status !== 200) throw new Error(`register ${username}: ${reg.status} ${JSON.stringify(reg.body)}`);
  const ok = await post('/auth/confirm', { code: lastCode(email), token: reg.body.tempToken, mode: 'register' }, from);
  if (ok.status !== 200) throw new Error(`confirm ${username}: ${ok.status} ${JSON.stringify(ok.body)}`);
  lines.push(`${username} ${password}`);
}
fs.writeFileSync(outFile, lines.join('\n') + '\n');
