// Toasts: text only, one place for all, gone after about 2.9 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness } from './lib/harness.mjs';

const h = usePageHarness();

const toasts = (t) =>
  t.eval(() =>
    Array.from(document.querySelectorAll('body > .toast')).map((el) => {
      const r = el.getBoundingClientRect();
      const cs = getComputedStyle(el);
      return {
        text: el.textContent,
        children: el.children.length,
        border: cs.borderTopColor,
        opacity: el.style.opacity,
        z: cs.zIndex,
        box: { x: Math.round(r.x + r.width / 2), bottom: Math.round(innerHeight - r.bottom) },
      };
    })
  );

test('message text is never interpreted as mark-up', async () => {
  const t = await h.open({ boot: false });
  const msg = '<img src=x onerror="window._pwned=1"><b>Игра</b> & "кавычки"';
  await t.eval((m) => showToast(m, 'error'), msg);
  const [toast] = await toasts(t);
  assert.equal(toast.text, msg);
  assert.equal(toast.children, 0);
  assert.equal(await t.eval(() => window._pwned), undefined);
});

test('border colour follows the type, info by default', async () => {
  const t = await h.open({ boot: false });
  const cases = [
    [undefined, 'rgb(168, 85, 247)'],
    ['info', 'rgb(168, 85, 247)'],
    ['success', 'rgb(34, 197, 94)'],
    ['error', 'rgb(239, 68, 68)'],
  ];
  for (const [type, colour] of cases) {
    await t.eval((ty) => {
      document.querySelectorAll('.toast').forEach((e) => e.remove());
      if (ty === undefined) showToast('x');
      else showToast('x', ty);
    }, type);
    const [toast] = await toasts(t);
    assert.equal(toast.border, colour, String(type));
  }
});

test('the newest toast covers the older one in the same place, both gone after ~2.9 s', async () => {
  const t = await h.open({ boot: false, clock: true });
  await t.pauseClock();
  await t.eval(() => showToast('первый'));
  await t.page.clock.runFor(1000);
  await t.eval(() => showToast('второй, подлиннее', 'success'));
  // Let the pop-in animations finish (they run in real time, not on the fake clock).
  await t.eval(() => Promise.all(document.getAnimations().map((a) => a.finished)));

  const both = await toasts(t);
  assert.deepEqual(both.map((x) => x.text), ['первый', 'второй, подлиннее']);
  // Same spot: centred, 32 px above the bottom edge; same layer, so the later one is on top.
  assert.deepEqual(both[0].box, both[1].box);
  assert.equal(both[0].box.bottom, 32);
  assert.equal(both[0].box.x, 480);
  assert.equal(both[0].z, '9000');
  assert.equal(both[1].z, '9000');

  await t.page.clock.runFor(1400); // first toast is 2.4 s old
  assert.deepEqual((await toasts(t)).map((x) => x.opacity), ['', '']);
  await t.page.clock.runFor(200); // 2.6 s: fading
  assert.deepEqual((await toasts(t)).map((x) => x.opacity), ['0', '']);
  await t.page.clock.runFor(400); // 3.0 s: first gone
  assert.deepEqual((await toasts(t)).map((x) => x.text), ['второй, подлиннее']);
  await t.page.clock.runFor(1000); // second is 3.0 s old
  assert.deepEqual(await toasts(t), []);
});
