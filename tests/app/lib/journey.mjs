// Steps of a new player's first session in the real window, shared by whole-app tests
// and scripts/screenshots.mjs: sign up against the reference backend, open the
// library, open the centred game's install dialog, install, launch.
//
//   await signUp(app, backend, { name: 'ann_1', password: 'secret-pass1', email: 'ann@gmail.com' });
//   await openLibrary(app, 'Star Hopper');          // centred game's title
//   await openGameDialog(app);                      // clicks the centred card
//   await installFromDialog(app, 'Star Hopper');    // until the "installed" toast
//   await watchAchievementPopups(app);               // before launching
//   const popup = await pinAchievementPopup(app, 'First flight');  // a still copy of it

// The first demo game of the reference backend's catalogue, centred in the library.
export const STAR_HOPPER = { id: 1, title: 'Star Hopper', version: '1.2', folder: 'Star_Hopper', exe: 'StarHopper.exe' };

// The install record the page keeps for `game` installed into `installPath`: with the
// title and cover, so the game shows without a catalogue.
export function demoInstallRecord(game, installPath, backendUrl) {
  return {
    installed: true,
    installedVersion: game.version,
    execPath: `${installPath}\\${game.exe}`,
    installPath,
    title: game.title,
    cover: `${backendUrl}/files/star-hopper-cover.svg`,
  };
}

export const screenIs = (app, name) => () => app.executeScript('return currentScreen === arguments[0]', name);

// Registers through the sign-up form, confirms the mailed code and waits for the profile.
export async function signUp(app, backend, { name, password, email }) {
  await app.waitFor(screenIs(app, 'auth'), 30000);
  await app.click(await app.findElement('.form-wrap .btn-pill.secondary'));
  await app.waitFor(screenIs(app, 'register'));
  await app.sendKeys(await app.findElement('#r-name'), name);
  await app.sendKeys(await app.findElement('#r-pass'), password);
  await app.sendKeys(await app.findElement('#r-email'), email);
  await app.click(await app.findElement('.form-wrap .btn-pill:not(.secondary)'));
  await app.waitFor(screenIs(app, 'code'), 20000);
  const code = String(backend.lastCode(email));
  const boxes = await app.findElements('.cbox');
  for (let i = 0; i < 4; i++) await app.sendKeys(boxes[i], code[i]);
  await app.waitFor(() => app.executeScript('return !document.getElementById("btn-confirm").classList.contains("hidden")'));
  await app.click(await app.findElement('#btn-confirm'));
  await app.waitFor(screenIs(app, 'profile'), 20000);
}

// Shows the library and waits until its carousel is built with `title` centred and
// every card's cover has loaded.
export async function openLibrary(app, title) {
  await app.click(await app.findElement('.titlebar .icon-btn#main'));
  await app.waitFor(() => app.executeScript(`const t = document.getElementById('game-title');
    return currentScreen === 'main' && t && t.textContent === arguments[0] && getComputedStyle(t).opacity === '1'`, title), 30000);
  await app.waitFor(() => app.executeScript(`const imgs = Array.from(document.querySelectorAll('.card-cover'));
    return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0)`), 20000);
}

// Clicks the centred card and waits for the install dialog, faded in and ready: its
// main button is enabled once the disk row is built.
export async function openGameDialog(app) {
  await app.click(await app.findElement('.game-card[data-slot="2"]'));
  // Open, its disk row built, and its box done popping in: what is measured in it
  // afterwards stays where it was measured.
  let missing = [];
  await app.waitFor(async () => {
    missing = await app.executeScript(`const m = document.getElementById('modal-install');
      const box = m && m.querySelector('.modal-box');
      const still = (el) => !el.getAnimations || el.getAnimations().length === 0;
      if (!m || m.classList.contains('hidden')) return ['open'];
      return [
        [getComputedStyle(m).opacity === '1', 'faded in (opacity ' + getComputedStyle(m).opacity + ')'],
        [still(m) && still(box), 'done animating'],
        [['none', 'matrix(1, 0, 0, 1, 0, 0)'].includes(getComputedStyle(box).transform), 'at its size (' + getComputedStyle(box).transform + ')'],
        [!document.getElementById('mi-action-btn').disabled, 'ready (its main button is disabled)'],
      ].filter(([ok]) => !ok).map(([, what]) => what);`);
    return missing.length === 0;
  }, 20000).catch((e) => {
    throw new Error(`${e.message}: the install dialog is not ${missing.join(', ')}`);
  });
}

export const toastTexts = (app) =>
  app.executeScript('return Array.from(document.querySelectorAll("body > .toast")).map((t) => t.textContent)');

// Starts the install from an open dialog and waits for the success toast.
export async function installFromDialog(app, title) {
  await app.click(await app.findElement('#mi-action-btn'));
  await app.waitFor(async () => (await toastTexts(app)).includes(`${title} установлена!`), 120000);
  await app.waitFor(() => app.executeScript('return document.getElementById("modal-install").classList.contains("hidden")'));
}

// Call before what brings pop-ups. The page itself then keeps a copy of each new
// pop-up, taken in the very frame it has fully slid in: a driver slowed down by a busy
// machine cannot miss the few seconds it stays.
export async function watchAchievementPopups(app) {
  await app.executeScript(`if (window.__slidInPopups) return;
    window.__slidInPopups = new Map();
    const watch = (popup) => requestAnimationFrame(function check() {
      if (!popup.isConnected) return;
      if (getComputedStyle(popup).transform !== 'matrix(1, 0, 0, 1, 0, 0)') return requestAnimationFrame(check);
      window.__slidInPopups.set(popup.querySelector('.achievement-title').textContent, popup.cloneNode(true));
      popup.dataset.original = '1';
    });
    new MutationObserver((changes) => changes.forEach((change) => change.addedNodes.forEach((node) => {
      if (node.nodeType === 1 && node.classList.contains('achievement-popup') && !node.id) watch(node);
    }))).observe(document.getElementById('achievement-overlay'), { childList: true });`);
}

// Waits for the copy watchAchievementPopups took of the pop-up with `title`, puts it
// in the overlay (no timers: it stays after the original has gone) and waits until
// the original has left, so screenshots see one pop-up that does not move. Returns
// the copy's texts.
export async function pinAchievementPopup(app, title) {
  await app.waitFor(() => app.executeScript('return window.__slidInPopups.has(arguments[0])', title), 20000);
  const texts = await app.executeScript(`const copy = window.__slidInPopups.get(arguments[0]);
    window.__slidInPopups.delete(arguments[0]);
    copy.id = 'pinned-achievement';
    copy.style.transition = 'none';
    copy.style.transform = 'translateX(0)';
    document.getElementById('achievement-overlay').appendChild(copy);
    const text = (sel) => { const el = copy.querySelector(sel); return el ? el.textContent : null; };
    return { icon: text('.achievement-icon'), caption: text('.achievement-caption'), title: text('.achievement-title'),
             desc: text('.achievement-desc'), lock: text('.achievement-lock') };`, title);
  await app.waitFor(() => app.executeScript('return !document.querySelector("#achievement-overlay [data-original]")'), 20000);
  return texts;
}
