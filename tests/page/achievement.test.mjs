// Achievement pop-ups: built from the host's event, text only, slide in and out in
// the order they came, never shown for a payload that is not a record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness } from './lib/harness.mjs';

const h = usePageHarness();

const popups = (t) =>
  t.eval(() =>
    Array.from(document.querySelectorAll('#achievement-overlay > .achievement-popup')).map((el) => {
      const part = (cls) => el.querySelector('.' + cls);
      const r = el.getBoundingClientRect();
      return {
        html: el.innerHTML,
        icon: part('achievement-icon')?.textContent,
        caption: part('achievement-caption')?.textContent,
        title: part('achievement-title')?.textContent,
        desc: part('achievement-desc') ? part('achievement-desc').textContent : null,
        lock: part('achievement-lock')?.textContent,
        elements: el.querySelectorAll('*').length,
        transform: getComputedStyle(el).transform,
        width: r.width,
        top: r.top,
        right: innerWidth - r.right,
      };
    })
  );

const overlayIsEmpty = async (t) => (await popups(t)).length === 0;

// Counts on each pop-up the slides that have ended (data-slides), as the page's own
// listener hears them: the stay starts with the first.
const trackSlides = (t) =>
  t.eval(() => document.addEventListener('transitionend', (e) => {
    e.target.dataset.slides = String(Number(e.target.dataset.slides || 0) + 1);
  }, true));

// The transform transition runs on the page's real time, not the fake clock, and its
// curve overshoots: wait until every pop-up's slide in (or out) has ended and been
// told, then check that each right edge is in the corner (inside) or past the window
// (outside).
const settle = async (t, where) => {
  await t.page.waitForFunction((slides) => {
    const els = Array.from(document.querySelectorAll('#achievement-overlay > .achievement-popup'));
    return els.length > 0 && els.every((el) => el.getAnimations().length === 0 && Number(el.dataset.slides || 0) >= slides);
  }, where === 'inside' ? 1 : 2);
  const rights = (await popups(t)).map((p) => p.right);
  for (const right of rights) {
    if (where === 'inside') assert.ok(Math.abs(right - 24) < 0.5, `right edge ${right} px from the window's edge, not 24`);
    else assert.ok(right < 0, `right edge ${right} px from the window's edge, not outside`);
  }
};
// The pop-ups' right edges sit in the corner, within a fraction of a pixel.
const inCorner = (p) => Math.abs(p.right - 24) < 0.5;

test('a record given as JSON text and as an object shows the same pop-up', async () => {
  const t = await h.open({ bridge: {}, boot: false });
  assert.equal(await t.bridge.listening('achievement'), 1, 'subscribed once');
  const record = { id: 'a1', title: 'Первая кровь', desc: 'Победите первого врага', icon: '⚔️', extra: 1 };
  await t.bridge.emit('achievement', JSON.stringify(record));
  await t.bridge.emit('achievement', record);
  const [fromText, fromObject] = await popups(t);
  assert.equal(fromText.html, fromObject.html);
  assert.deepEqual(
    [fromText.icon, fromText.caption, fromText.title, fromText.desc, fromText.lock],
    ['⚔️', 'Достижение получено', 'Первая кровь', 'Победите первого врага', '🔒']
  );
});

test('absent fields take their defaults, present ones are used even when empty', async () => {
  const t = await h.open({ bridge: {}, boot: false });
  const cases = [
    [{ title: 'Только заголовок' }, { icon: '🏆', title: 'Только заголовок', desc: null }],
    [{}, { icon: '🏆', title: 'Достижение', desc: null }],
    [{ title: '', desc: '', icon: '' }, { icon: '', title: '', desc: null }],
    [{ desc: 'описание' }, { icon: '🏆', title: 'Достижение', desc: 'описание' }],
  ];
  for (const [record, expected] of cases) {
    await t.eval(() => document.getElementById('achievement-overlay').replaceChildren());
    await t.bridge.emit('achievement', JSON.stringify(record));
    const [popup] = await popups(t);
    assert.deepEqual(
      { icon: popup.icon, title: popup.title, desc: popup.desc },
      expected,
      JSON.stringify(record)
    );
    assert.equal(popup.caption, 'Достижение получено');
    assert.equal(popup.lock, '🔒');
  }
});

test('mark-up in the texts is shown literally', async () => {
  const t = await h.open({ bridge: {}, boot: false });
  const evil = '<img src=x onerror="window._pwned=1"><b>жирный</b> & "q"';
  await t.bridge.emit('achievement', JSON.stringify({ title: evil, desc: evil, icon: '<i>x</i>' }));
  const [popup] = await popups(t);
  assert.equal(popup.title, evil);
  assert.equal(popup.desc, evil);
  assert.equal(popup.icon, '<i>x</i>');
  assert.equal(popup.elements, 6, 'only the pop-up’s own elements');
  assert.equal(await t.eval(() => window._pwned), undefined);
});

test('a long title stays on one line cut with an ellipsis, the pop-up within 280-340 px', async () => {
  const t = await h.open({ boot: false });
  const title = 'Невероятно длинное название достижения '.repeat(6);
  await t.eval((ti) => showAchievement({ title: ti, desc: 'и описание тоже длинное '.repeat(8) }), title);
  const box = await t.eval(() => {
    const title = document.querySelector('.achievement-title');
    const desc = document.querySelector('.achievement-desc');
    const popup = document.querySelector('.achievement-popup');
    const cs = getComputedStyle(title);
    return {
      overflow: cs.textOverflow,
      cut: title.scrollWidth > title.clientWidth,
      titleLines: Math.round(title.getBoundingClientRect().height / parseFloat(getComputedStyle(title).lineHeight || 18)),
      titleHeight: title.getBoundingClientRect().height,
      descHeight: desc.getBoundingClientRect().height,
      descCut: desc.scrollWidth > desc.clientWidth,
      // Layout width: the slide-in transform may still scale the drawn box.
      width: popup.offsetWidth,
      text: title.textContent,
    };
  });
  assert.equal(box.text, title);
  assert.equal(box.overflow, 'ellipsis');
  assert.ok(box.cut, 'title is cut');
  assert.ok(box.titleHeight < 30, `title on one line (height ${box.titleHeight})`);
  assert.ok(box.descHeight < 25 && box.descCut, 'description on one line, cut');
  assert.equal(box.width, 340);

  // A short one is as wide as its content, at least 280 px (the emoji font installed
  // decides how wide the signs are).
  const short = await t.eval(() => {
    document.getElementById('achievement-overlay').replaceChildren();
    showAchievement({ title: 'A' });
    const popup = document.querySelector('.achievement-popup');
    const cs = getComputedStyle(popup);
    return { width: popup.offsetWidth, min: cs.minWidth, max: cs.maxWidth };
  });
  assert.deepEqual([short.min, short.max], ['280px', '340px']);
  assert.ok(short.width >= 280 && short.width < 340, `a short one is ${short.width} px wide`);
});

test('pop-ups slide in, stay 5 s once they are in, slide out and are removed 450 ms later', async () => {
  const t = await h.open({ bridge: {}, boot: false, clock: true });
  await t.pauseClock();
  await trackSlides(t);
  await t.bridge.emit('achievement', JSON.stringify({ title: 'Один' }));
  const shiftedOut = (await popups(t))[0];
  assert.notEqual(shiftedOut.transform, 'none');
  assert.ok(shiftedOut.right < 0, 'starts outside the window');
  const styles = await t.eval(() => {
    const cs = getComputedStyle(document.querySelector('.achievement-popup'));
    const ov = getComputedStyle(document.getElementById('achievement-overlay'));
    return {
      transition: cs.transition,
      pointer: cs.pointerEvents,
      overlay: [ov.position, ov.right, ov.bottom, ov.zIndex, ov.pointerEvents, ov.flexDirection, ov.rowGap],
    };
  });
  assert.match(styles.transition, /transform 0\.4s cubic-bezier\(0\.17, 0\.67, 0\.3, 1\.3\)/);
  assert.equal(styles.pointer, 'auto');
  assert.deepEqual(styles.overlay, ['fixed', '24px', '24px', '99999', 'none', 'column', '10px']);

  await t.page.clock.runFor(100); // two animation frames
  await settle(t, 'inside');
  const shown = (await popups(t))[0];
  assert.ok(inCorner(shown), `slid into the corner (${shown.right})`);

  await t.page.clock.runFor(4999); // 4999 ms after it was in
  assert.ok(inCorner((await popups(t))[0]), 'still in the corner');
  await t.page.clock.runFor(2); // 5001 ms: sliding out
  await settle(t, 'outside');
  const leaving = await popups(t);
  assert.equal(leaving.length, 1);
  assert.ok(leaving[0].right < 0, 'slid out of the window');
  await t.page.clock.runFor(450);
  assert.ok(await overlayIsEmpty(t));
});

test('a slide-in held back by a busy machine does not eat into the 5 s', async () => {
  const t = await h.open({ bridge: {}, boot: false, clock: true });
  await t.pauseClock();
  await trackSlides(t);
  await t.bridge.emit('achievement', JSON.stringify({ title: 'Один' }));
  await t.page.clock.runFor(100); // the slide starts
  // The slide makes no progress while the clock runs on, as when frames are held back.
  await t.eval(() => document.querySelector('.achievement-popup').getAnimations().forEach((a) => a.pause()));
  await t.page.clock.runFor(8000);
  assert.equal((await popups(t)).length, 1, 'still there, not yet in');
  await t.eval(() => document.querySelector('.achievement-popup').getAnimations().forEach((a) => a.finish()));
  await settle(t, 'inside');
  await t.page.clock.runFor(4999);
  assert.ok(inCorner((await popups(t))[0]), 'in the corner for its 5 s');
  await t.page.clock.runFor(2 + 450);
  assert.ok(await overlayIsEmpty(t));
});

test('three quick achievements stack newest lowest and leave in the order they came', async () => {
  const t = await h.open({ bridge: {}, boot: false, clock: true });
  await t.pauseClock();
  await trackSlides(t);
  // Each comes 300 ms after the one before and is in 100 ms after it came.
  for (const title of ['Первое', 'Второе', 'Третье']) {
    await t.bridge.emit('achievement', JSON.stringify({ title }));
    await t.page.clock.runFor(100);
    await settle(t, 'inside');
    if (title !== 'Третье') await t.page.clock.runFor(200);
  }
  const stacked = await popups(t);
  assert.deepEqual(stacked.map((p) => p.title), ['Первое', 'Второе', 'Третье']);
  assert.ok(stacked[0].top < stacked[1].top && stacked[1].top < stacked[2].top, 'newest lowest');
  assert.ok(stacked.every(inCorner), stacked.map((p) => p.right).join());

  // In at 100, 400 and 700 ms; each removed 5450 ms after that.
  await t.page.clock.runFor(5549 - 700); // 5549 ms: all three still there
  assert.equal((await popups(t)).length, 3);
  await t.page.clock.runFor(2);
  assert.deepEqual((await popups(t)).map((p) => p.title), ['Второе', 'Третье']);
  await t.page.clock.runFor(300);
  assert.deepEqual((await popups(t)).map((p) => p.title), ['Третье']);
  await t.page.clock.runFor(300);
  assert.ok(await overlayIsEmpty(t));
});

test('a payload that is not a record is logged and shows nothing', async () => {
  const t = await h.open({ bridge: {}, boot: false });
  for (const payload of ['hello', 'null', '{"title":', '']) {
    const before = t.console.length;
    await t.bridge.emit('achievement', payload);
    assert.ok(await overlayIsEmpty(t), JSON.stringify(payload));
    const logged = t.console.slice(before);
    assert.ok(
      logged.some((m) => m.type === 'error' && m.text.startsWith('Achievement parse error')),
      `logged for ${JSON.stringify(payload)}`
    );
  }
  assert.deepEqual(t.pageErrors, []);
});

test('in a plain browser nothing is subscribed, showAchievement still works', async () => {
  const t = await h.open({ boot: false });
  assert.equal(await t.eval(() => typeof window.hostBridge), 'undefined');
  await t.eval(() => showAchievement({ title: 'Вручную' }));
  assert.deepEqual((await popups(t)).map((p) => p.title), ['Вручную']);
});
