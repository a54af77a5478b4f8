// Install records (games.json): the player hears once, on the library screen, of each
// damaged records file the host kept a copy of.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, until } from './lib/harness.mjs';
import { catalogue, waitForCarousel } from './lib/library_fixture.mjs';

const h = usePageHarness();

const FIRST = '/home/игрок/.config/dud.edodiroridu.duz/games.json.damaged-20261218-142233';
const SECOND = FIRST + '-2';
const notice = (copy) => 'Список установленных игр был повреждён; копия сохранена: ' + copy;

test('each damaged copy is told once, on the library screen, to screen readers as well', async () => {
  const t = await h.open({ bridge: {}, boot: false });
  await until(async () => (await t.bridge.listening('games_data_damaged')) === 1, { what: 'the page listening' });
  const damaged = (payload) => t.bridge.emit('games_data_damaged', JSON.stringify(payload));

  // Heard before the library is shown: kept for it.
  await damaged({ copy: FIRST });
  await damaged({ copy: FIRST });
  assert.deepEqual(await t.toasts(), []);

  await t.eval((games) => {
    CONFIG.games = games;
  }, catalogue(2));
  await t.navigate('main');
  await waitForCarousel(t);
  assert.deepEqual(await t.toasts(), [[notice(FIRST), 'error']]);
  assert.equal(await t.eval(() => document.getElementById('a11y-assertive').textContent), notice(FIRST));

  // Heard on the library: told at once. A copy told before, or an event without a
  // copy, tells nothing.
  await damaged({ copy: FIRST });
  await damaged({});
  await damaged({ copy: '' });
  await damaged({ copy: SECOND });
  await damaged({ copy: SECOND });
  await until(async () => (await t.toasts()).length >= 2, { what: 'the second notice' });

  // Later visits of the library tell nothing again.
  await t.navigate('main');
  await waitForCarousel(t);
  assert.deepEqual(await t.toasts(), [
    [notice(FIRST), 'error'],
    [notice(SECOND), 'error'],
  ]);
});
