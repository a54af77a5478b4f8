// Shared page helpers: getAvailableDisks and generateId.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, reject } from './lib/harness.mjs';

const h = usePageHarness();

test('getAvailableDisks falls back to ["C:"] unless the host lists disks', async () => {
  const plain = await h.open({ boot: false });
  assert.deepEqual(await plain.eval(() => getAvailableDisks()), ['C:'], 'plain browser');

  const cases = [
    ['rejected invoke', reject('no disks'), ['C:']],
    ['empty array', [], ['C:']],
    ['not an array', 'D:', ['C:']],
    ['null', null, ['C:']],
    ['disks listed', ['D:', 'E:'], ['D:', 'E:']],
  ];
  const t = await h.open({ boot: false, bridge: {} });
  for (const [name, answer, expected] of cases) {
    t.bridge.answer('get_available_disks', answer);
    t.bridge.calls.length = 0;
    assert.deepEqual(await t.eval(() => getAvailableDisks()), expected, name);
    assert.deepEqual(t.bridge.invokes('get_available_disks'), [{}], name);
  }
});

test('generateId gives six decimal digits from 100000 to 999999', async () => {
  const t = await h.open({ boot: false });
  const ids = await t.eval(() => Array.from({ length: 2000 }, () => generateId()));
  for (const id of ids) {
    assert.equal(typeof id, 'string');
    assert.match(id, /^[1-9][0-9]{5}$/);
  }
  assert.ok(new Set(ids).size > 1900, 'ids repeat far too often');
});
