// News screen: masthead, featured article, grid, fallbacks, dates and plural words.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness, malformed } from './lib/harness.mjs';

const h = usePageHarness();

const article = (n, extra = {}) => ({ title: 'T' + n, text: 'text ' + n, tag: 'Патч', date: '2026-02-03', ...extra });

async function openNews(reply) {
  const t = await h.open({ boot: false, backend: { 'GET /news': reply } });
  await t.navigate('news');
  await t.page.waitForFunction(() => !document.querySelector('.news-loading'));
  return t;
}

const shown = (t) =>
  t.eval(() => ({
    meta: document.querySelector('.news-meta')?.textContent,
    featured: document.querySelector('.news-featured')?.textContent ?? null,
    cards: [...document.querySelectorAll('.news-card')].map((c) => c.textContent),
    divider: !!document.querySelector('.news-divider'),
    empty: document.querySelector('.news-empty')?.textContent ?? null,
  }));

describe('news', () => {
  test('plural words for the article count', async () => {
    const t = await h.open({ boot: false });
    await t.navigate('news');
    const table = { 1: '1 материал', 3: '3 материала', 5: '5 материалов', 11: '11 материалов', 21: '21 материал', 22: '22 материала', 112: '112 материалов' };
    for (const [n, expected] of Object.entries(table)) {
      assert.equal(await t.eval((x) => _plural(x, 'материал', 'материала', 'материалов'), Number(n)), expected);
    }
  });

  test('array reply: masthead with today and count, featured block, two-column grid', async () => {
    const t = await openNews({ json: [article(1, { tag: undefined }), article(2), article(3, { date: 'вчера' })] });
    const s = await shown(t);
    const today = await t.eval(() => new Date().toLocaleDateString('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' }));
    assert.equal(s.meta, `${today}\u00a0·\u00a03 материала`);
    assert.equal(s.featured, 'Нет фотоНовостьT1text 13 февраля 2026 г.');
    assert.deepEqual(s.cards, ['Нет фотоПатчT2text 23 февраля 2026 г.', 'Нет фотоПатчT3text 3вчера']);
    assert.equal(s.divider, true);
    assert.equal(await t.eval(() => getComputedStyle(document.querySelector('.news-grid')).gridTemplateColumns.split(' ').length), 2);
  });

  test('object reply with one article: featured only; text literal; card text clamped, featured not', async () => {
    const t = await openNews({ json: { articles: [article(1, { title: '<img src=x onerror=alert(1)>', text: 'a<b>c</b>' })] } });
    const s = await shown(t);
    assert.equal(s.divider, false);
    assert.deepEqual(s.cards, []);
    assert.match(s.featured, /<img src=x onerror=alert\(1\)>a<b>c<\/b>/);
    assert.equal(await t.eval(() => document.querySelectorAll('.news-featured b, .news-featured .news-body img').length), 0);
    assert.match(s.meta, /1 материал$/);
  });

  test('long card texts are cut after three lines, the featured text is not', async () => {
    const long = 'слово '.repeat(200);
    const t = await openNews({ json: [article(1, { text: long }), article(2, { text: long })] });
    const heights = await t.eval(() => ({
      card: document.querySelector('.news-card .news-text').getBoundingClientRect().height,
      cardLine: parseFloat(getComputedStyle(document.querySelector('.news-card .news-text')).lineHeight),
      featured: document.querySelector('.news-featured .news-text').getBoundingClientRect().height,
    }));
    assert.ok(heights.card <= heights.cardLine * 3 + 1, JSON.stringify(heights));
    assert.ok(heights.featured > heights.card * 3, JSON.stringify(heights));
  });

  test('pictures: cover image with alt text; a broken one becomes "Нет фото"', async () => {
    const t = await h.open({
      boot: false,
      backend: { 'GET /news': { json: [article(1, { image: 'http://127.0.0.1:1/broken.png' }), article(2, { image: 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7' })] } },
    });
    await t.navigate('news');
    await t.page.waitForFunction(() => document.querySelector('.news-featured .news-img')?.textContent === 'Нет фото');
    const img = await t.eval(() => {
      const i = document.querySelector('.news-card img');
      return { alt: i.alt, fit: getComputedStyle(i).objectFit };
    });
    assert.deepEqual(img, { alt: 'T2', fit: 'cover' });
  });

  const emptyCases = [
    { name: 'object without articles', reply: { json: { other: 1 } } },
    { name: 'failure status', reply: { status: 503, json: [article(1)] } },
    { name: 'not JSON', reply: malformed() },
  ];
  for (const c of emptyCases) {
    test(`empty notice: ${c.name}`, async () => {
      const t = await openNews(c.reply);
      const s = await shown(t);
      assert.equal(s.meta, 'Официальная газета Orv Launcher');
      assert.equal(s.empty, '📰Новостей пока нет.Следите за обновлениями!');
      assert.equal(s.featured, null);
    });
  }

  test('shows "Загрузка новостей..." while waiting', async () => {
    const t = await h.open({ boot: false, backend: { 'GET /news': () => new Promise(() => {}) } });
    t.navigate('news');
    await t.page.waitForFunction(() => document.getElementById('news-container')?.textContent === 'Загрузка новостей...');
  });
});
