// Look of the title bar and a toast against committed reference images, so that
// design tokens and shared classes cannot drift unnoticed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness } from './lib/harness.mjs';
import { comparePng, expectMatchesReference } from './lib/png_compare.mjs';

const h = usePageHarness();

// The shell's pieces on their own, so that no screen's content or data can change
// the picture: a window with the title bar (notifications active, 3 unread,
// connected) and a success toast.
async function renderShell(t) {
  await t.eval(() => {
    serverConnected = true;
    window._unreadNotifications = 3;
    const frame = document.createElement('div');
    frame.className = 'window';
    frame.innerHTML = titlebarHTML('notifications') + '<div class="content"></div>';
    document.getElementById('screen-container').replaceChildren(frame);
  });
  await t.pauseClock(); // the toast stays until the clock runs on
  // The toast and the unread badge still, without the toast's pop-in and the badge's
  // endless pulse: a layer that was animated may keep its glyphs placed for the
  // animation for a while after it stops, so a busy machine could shoot a few of them
  // a fraction of a pixel off.
  await t.eval(() => {
    showToast('Игра установлена!', 'success');
    for (const el of document.querySelectorAll('body > .toast, .titlebar .badge')) el.style.animation = 'none';
  });
  await t.page.mouse.move(700, 400);
  // Let any other finite animation finish.
  await t.eval(() => Promise.all(document.getAnimations().filter((a) => a.effect.getTiming().iterations !== Infinity).map((a) => a.finished)));
}

// A shot of the element once the picture has settled: two shots in a row alike.
async function shot(t, selector) {
  const clip = await t.page.locator(selector).boundingBox();
  let last = null;
  for (let i = 0; i < 20; i++) {
    const png = await t.page.screenshot({ clip, animations: 'disabled', caret: 'hide' });
    if (last && last.equals(png)) return png;
    last = png;
  }
  throw new Error(`${selector}: no two shots in a row were alike`);
}

test('title bar and toast match the reference images', async () => {
  const t = await h.open({ boot: false, clock: true });
  await renderShell(t);
  expectMatchesReference(await shot(t, '#screen-container .titlebar'), 'reference/titlebar.png');
  expectMatchesReference(await shot(t, 'body > .toast'), 'reference/toast.png');
});

test('the comparison notices a changed token', async () => {
  const t = await h.open({ boot: false, clock: true });
  await renderShell(t);
  const before = await shot(t, '#screen-container .titlebar');
  await t.eval(() => document.documentElement.style.setProperty('--red', '#3b82f6'));
  const after = await shot(t, '#screen-container .titlebar');
  const result = comparePng(after, before);
  assert.ok(result.ratio > 0.002, `only ${result.diffPixels} pixels changed`);
});
