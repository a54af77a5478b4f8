// Friends, notifications and news in the real window against the reference backend:
// one player asks another by name, the other accepts on the notifications screen,
// both then see each other; the news screen shows the backend's articles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './lib/launcher.mjs';
import { startBackend } from '../support/backend.mjs';

let backend;

before(async () => {
  backend = await startBackend();
});
after(() => backend && backend.stop());

// Shows `screen` as `user` (the page's signed-in record) and waits until it is shown.
async function showAs(app, user, screen) {
  await app.executeAsyncScript(`const done = arguments[arguments.length - 1];
    currentUser = arguments[0];
    navigate(arguments[1]).then(() => done(null), (e) => done(String(e)));`, user, screen);
}

const text = (app, css) => app.executeScript(`const el = document.querySelector(arguments[0]); return el ? el.textContent : null;`, css);

test('friend request by name, accepted on the notifications screen; news from the backend', async () => {
  const ann = await backend.createAccount('ann');
  const ben = await backend.createAccount('ben');
  const app = await launch({ env: { ORV_TEST_SERVER_URL: backend.url } });
  try {
    await app.waitForBridge();
    // Let the start-up sequence finish (splash leads to sign-in) before showing screens.
    await app.waitFor(() => app.executeScript('return currentScreen === "auth"'), 30000);

    await showAs(app, ann, 'friends');
    await app.waitFor(async () => (await text(app, '#fl-list')) === 'Нет друзей', 20000);
    await app.click(await app.findElement('.fr-add-btn'));
    const input = await app.findElement('#add-friend-input');
    await app.waitFor(() => app.executeScript('return document.activeElement && document.activeElement.id === "add-friend-input"'));
    await app.sendKeys(input, 'ben\uE007'); // Enter sends the request
    await app.waitFor(() => app.executeScript(
      'return [...document.querySelectorAll(".toast")].some((t) => t.textContent === "Заявка отправлена!")'), 20000);

    await showAs(app, ben, 'notifications');
    await app.waitFor(async () => (await text(app, '#notif-count')) === '1 новых', 20000);
    assert.equal(await text(app, '.notif-title'), 'Заявка в друзья');
    await app.click(await app.findElement('.notif-btn.accept'));
    await app.waitFor(async () => (await text(app, '#notif-count')) === '1', 20000);

    await showAs(app, ben, 'friends');
    await app.waitFor(async () => (await text(app, '.fl-name')) === 'ann', 20000);
    await showAs(app, ann, 'friends');
    await app.waitFor(async () => (await text(app, '.fl-name')) === 'ben', 20000);

    await showAs(app, ann, 'news');
    const news = await (await fetch(backend.url + '/news')).json();
    const articles = Array.isArray(news) ? news : news.articles;
    assert.ok(articles.length >= 2);
    await app.waitFor(async () => (await text(app, '.news-featured .news-title')) === articles[0].title, 20000);
    const cards = await app.executeScript('return [...document.querySelectorAll(".news-card .news-title")].map((e) => e.textContent)');
    assert.deepEqual(cards, articles.slice(1).map((a) => a.title));
  } finally {
    await app.stop();
  }
});
