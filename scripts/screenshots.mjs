// Takes the README's pictures from the real launcher window under Xvfb, against a
// fresh reference backend: the library, the install dialog and an achievement pop-up
// reported by a demo game. Writes docs/library.png, docs/install-dialog.png and
// docs/achievement.png (960 x 640). Run through scripts/screenshots.sh.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launch } from '../tests/app/lib/launcher.mjs';
import { installFromDialog, openGameDialog, openLibrary, pinAchievementPopup, watchAchievementPopups, signUp, toastTexts } from '../tests/app/lib/journey.mjs';
import { startBackend } from '../tests/support/backend.mjs';

const DOCS = resolve(import.meta.dirname, '..', 'docs');
const GAME = 'Star Hopper';

async function save(app, name) {
  // Nothing half-way: no toast, the pointer off the cards.
  await app.waitFor(async () => (await toastTexts(app)).length === 0, 20000);
  await app.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  writeFileSync(join(DOCS, name), await app.screenshot());
  console.log(`docs/${name}`);
}

mkdirSync(DOCS, { recursive: true });
// The player's home folder is the first "disk" the install dialog offers.
const base = mkdtempSync(join(tmpdir(), 'orv-'));
const home = join(base, 'home', 'nova');
mkdirSync(home, { recursive: true });
const backend = await startBackend();
let app;
try {
  app = await launch({ home, env: { ORV_TEST_SERVER_URL: backend.url } });
  await app.waitForBridge();
  await signUp(app, backend, { name: 'nova', password: 'secret-pass1', email: 'nova@gmail.com' });
  await openLibrary(app, GAME);
  await save(app, 'library.png');

  await openGameDialog(app);
  await save(app, 'install-dialog.png');
  await installFromDialog(app, GAME);

  await openGameDialog(app);
  await watchAchievementPopups(app);
  await app.click(await app.findElement('#mi-action-btn'));
  await pinAchievementPopup(app, 'Первый прыжок');
  await save(app, 'achievement.png');
} finally {
  if (app) await app.stop();
  await backend.stop();
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
