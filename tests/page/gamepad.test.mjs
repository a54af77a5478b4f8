// A gamepad with the standard mapping, faked behind navigator.getGamepads() and
// connected while the page runs: the d-pad and the stick move the focus and turn the
// carousel, A opens the centred game, B closes, LB and RB switch screens. The page's
// clock is paused: the pad is read once per animation frame the test lets run, so a
// press lasts exactly as long as the test says, however loaded the machine is.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, until } from './lib/harness.mjs';
import { catalogue, openLibrary, finishSlide, hostRun } from './lib/library_fixture.mjs';

const h = usePageHarness();

const BUTTONS = { a: 0, b: 1, lb: 4, rb: 5, up: 12, down: 13, left: 14, right: 15 };
// One animation frame of the paused clock, and a bit.
const FRAME_MS = 20;

// Puts a pad behind navigator.getGamepads() and announces it, as a pad plugged in
// while the launcher runs.
async function connectPad(t, { mapping = 'standard', index = 0 } = {}) {
  await t.eval(
    ({ mapping, index }) => {
      const pad = {
        index,
        id: 'Test pad',
        connected: true,
        mapping,
        timestamp: 0,
        axes: [0, 0, 0, 0],
        buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
      };
      window.__pads = window.__pads || [];
      window.__pads[index] = pad;
      Object.defineProperty(navigator, 'getGamepads', { configurable: true, value: () => window.__pads.slice() });
      window.dispatchEvent(new Event('gamepadconnected'));
    },
    { mapping, index }
  );
}

function setButton(t, name, pressed, index = 0) {
  return t.eval(
    ({ b, pressed, index }) => {
      Object.assign(window.__pads[index].buttons[b], { pressed, value: pressed ? 1 : 0 });
    },
    { b: BUTTONS[name], pressed, index }
  );
}

const holds = (t, name, index = 0) => t.eval(([n, i]) => _padHolds(i, n), [name, index]);

// One press: down for one reading, up for the next.
async function press(t, name) {
  await setButton(t, name, true);
  await t.page.clock.runFor(FRAME_MS);
  assert.equal(await holds(t, name), true, name + ' read down');
  await setButton(t, name, false);
  await t.page.clock.runFor(FRAME_MS);
  assert.equal(await holds(t, name), false, name + ' read up');
}

async function stick(t, x, y) {
  await t.eval(([ax, ay]) => {
    window.__pads[0].axes[0] = ax;
    window.__pads[0].axes[1] = ay;
  }, [x, y]);
}

// Runs the paused clock on until the page shows the screen with its button focused.
async function screenWithFocus(t, screen) {
  await until(
    async () => {
      const there = await t.eval((s) => currentScreen === s && document.activeElement && document.activeElement.id === s, screen);
      if (!there) await t.page.clock.runFor(FRAME_MS);
      return there;
    },
    { what: screen + ' with its title bar button focused' }
  );
}

const focusedText = (t) => t.eval(() => document.activeElement.id || document.activeElement.textContent);
const centredHasFocus = (t) => t.eval(() => document.activeElement === document.querySelector('#carousel .game-card[data-slot="2"]'));
const dialogOpen = (t) => t.eval(() => !document.getElementById('modal-install').classList.contains('hidden'));

async function pausedLibrary(games, options = {}) {
  const t = await openLibrary(h, { games, clock: true, ...options });
  await t.pauseClock();
  return t;
}

describe('gamepad', () => {
  test('a pad connected later turns the carousel, A opens the centred game, B closes it and the focus returns', async () => {
    const t = await pausedLibrary(catalogue(5));
    await connectPad(t);

    await press(t, 'right');
    await finishSlide(t);
    assert.deepEqual(await t.eval(() => [_ci, _sliding, document.getElementById('game-title').textContent]), [1, false, 'Game 2']);
    // The ring shows the player where the pad is: on the centred card.
    assert.equal(await centredHasFocus(t), true);
    assert.equal(await t.eval(() => document.documentElement.classList.contains('pad-nav')), true);
    assert.equal(await t.eval(() => getComputedStyle(document.activeElement).outlineStyle), 'solid');
    await press(t, 'left');
    await finishSlide(t);
    assert.deepEqual(await t.eval(() => [_ci, _sliding]), [0, false]);
    assert.equal(await centredHasFocus(t), true);

    await press(t, 'a');
    await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'mi-action-btn');
    assert.equal(await dialogOpen(t), true);
    assert.equal(await t.eval(() => document.getElementById('mi-title').textContent), 'Установка: Game 1');

    // Inside the dialog the d-pad moves between its buttons instead of turning.
    await press(t, 'left');
    assert.equal(await focusedText(t), '✕ Закрыть');
    await press(t, 'up');
    assert.equal(await focusedText(t), 'C:');
    assert.equal(await t.eval(() => _ci), 0);

    await press(t, 'b');
    assert.equal(await dialogOpen(t), false);
    assert.equal(await centredHasFocus(t), true);
  });

  test('B closes the dialog of a queued, paused or running run; the run goes on and its card has the focus', async () => {
    const runs = [
      hostRun(1, { position: 2 }),
      hostRun(1, { state: 'paused', stage: 'downloading', percent: 35, position: 1 }),
      hostRun(1, { state: 'active', stage: 'downloading', percent: 60, position: null }),
    ];
    const t = await pausedLibrary(catalogue(5), { bridge: { install_queue: [runs[0]] } });
    await connectPad(t);
    for (const run of runs) {
      t.bridge.answer('install_queue', [run]);
      await t.bridge.emit('download_queue', [run]);
      await t.eval(() => _centredCard().focus());
      await press(t, 'a');
      await t.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'mi-cancel-btn');
      await press(t, 'b');
      assert.equal(await dialogOpen(t), false, run.state);
      assert.equal(await centredHasFocus(t), true, run.state);
      assert.equal(await t.eval(() => _centredCard().getAttribute('aria-label')), `Game 1, Устанавливается... ${run.percent}%`, run.state);
    }
    assert.deepEqual(t.bridge.invokes('cancel_install'), []);
    assert.equal(await t.eval(() => installRuns().length), 1);
  });

  test('the left stick turns the carousel like the d-pad, a held direction repeats, the stick lets go only well inside', async () => {
    const t = await pausedLibrary(catalogue(5));
    await connectPad(t);
    await stick(t, 0.9, 0.1);
    await t.page.clock.runFor(FRAME_MS);
    assert.equal(await holds(t, 'right'), true);
    assert.equal(await t.eval(() => _ci), 1);
    // Held through one slide and the repeat delay: it moves on by itself.
    await t.page.clock.runFor(1000);
    assert.ok((await t.eval(() => _ci)) >= 2);
    // Between the two thresholds a held stick stays held, a resting one stays at rest.
    await stick(t, 0.4, 0);
    await t.page.clock.runFor(FRAME_MS);
    assert.equal(await holds(t, 'right'), true, 'still held above the lower threshold');
    await stick(t, 0.2, 0);
    await t.page.clock.runFor(FRAME_MS);
    assert.equal(await holds(t, 'right'), false, 'released below the lower threshold');
    await finishSlide(t);
    const ci = await t.eval(() => _ci);
    await stick(t, 0.4, 0);
    await t.page.clock.runFor(1000);
    assert.equal(await holds(t, 'right'), false, 'not pressed below the upper threshold');
    assert.equal(await t.eval(() => _ci), ci);
  });

  test('LB and RB step through the title bar screens, whose button takes the focus', async () => {
    const t = await pausedLibrary(catalogue(2), { backend: { 'GET /news': { json: [] } } });
    await connectPad(t);
    const steps = [
      ['rb', 'news'],
      ['rb', 'friends'],
      ['lb', 'news'],
      ['lb', 'main'],
      ['lb', 'profile'],
      ['rb', 'main'],
    ];
    for (const [button, screen] of steps) {
      await press(t, button);
      await screenWithFocus(t, screen);
    }
  });

  test('the d-pad moves the focus by position; A presses, and in a text field acts as Enter', async () => {
    const t = await h.open({ boot: false, clock: true });
    await t.navigate('auth');
    await t.pauseClock();
    await connectPad(t);
    // No focus yet: the first move starts on the screen's first control.
    const moves = [
      ['down', 'a-login'],
      ['down', 'a-pass'],
      ['up', 'a-login'],
      ['up', 'main'],
      ['right', 'news'],
      ['down', 'a-login'],
      ['down', 'a-pass'],
    ];
    for (const [button, target] of moves) {
      await press(t, button);
      assert.equal(await focusedText(t), target, button);
    }
    await press(t, 'a');
    assert.equal(await t.eval(() => document.getElementById('a-err').textContent), 'Заполните все поля');
    await press(t, 'down');
    assert.equal(await focusedText(t), 'Далее');
    await press(t, 'down');
    await press(t, 'a');
    await until(
      async () => {
        const there = await t.eval(() => currentScreen === 'register');
        if (!there) await t.page.clock.runFor(FRAME_MS);
        return there;
      },
      { what: 'the register screen' }
    );
  });

  test('a pad without the standard mapping is not read', async () => {
    const t = await pausedLibrary(catalogue(5));
    await connectPad(t, { mapping: '' });
    await setButton(t, 'right', true);
    await t.page.clock.runFor(FRAME_MS);
    // The standard pad plugged in after it is read at once; the other one never was.
    await connectPad(t, { index: 1 });
    await setButton(t, 'a', true, 1);
    await t.page.clock.runFor(FRAME_MS);
    assert.equal(await holds(t, 'a', 1), true);
    assert.equal(await holds(t, 'right', 0), false);
    assert.equal(await t.eval(() => _ci), 0);
  });
});
