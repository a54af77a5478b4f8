// The library cards' art as bitmaps made once, so that a card in motion is a few
// pictures moved and scaled, which the window paints cheaply without the GPU:
//
// - Covers: each cover is drawn once into a bitmap of the centred card's size (as
//   the card crops it), kept for the page's life by its address (the latest
//   _COVER_BITMAPS_KEPT of them). A vector cover would otherwise be drawn anew at
//   every frame of a slide, its scale changing. Until its bitmap is made (between
//   slides, one cover at a time) a card shows the cover itself; a cover the page may
//   not read back (another origin without CORS) stays as it is.
// - Shadows: the cards' soft shadows as images (--card-shadow-side and
//   --card-shadow-centre on the document, used by the library's style sheet), drawn
//   once per page life; a blurred box shadow is blurred again at every frame.

// Bitmaps kept; a player who turns through a long catalogue keeps the latest ones.
const _COVER_BITMAPS_KEPT = 48;
// Cover address -> object URL of its bitmap, oldest first.
const _coverBitmaps = new Map();
// Cover addresses waiting for their bitmap, and those that cannot have one.
const _coverQueue = new Set();
const _coverRefused = new Set();
let _coverWorking = false;
// Wait while the carousel turns before the next bitmap is made (ms).
const _COVER_RETRY_MS = 120;

// The bitmap of the cover at `url`, or null while there is none.
function _coverBitmapOf(url) {
  const bitmap = _coverBitmaps.get(url);
  if (!bitmap) return null;
  // Most recently used last.
  _coverBitmaps.delete(url);
  _coverBitmaps.set(url, bitmap);
  return bitmap;
}

// Gives `img` (showing the cover at `url`) the cover's bitmap now or once it is made.
function _useCoverBitmap(img, url) {
  const bitmap = _coverBitmapOf(url);
  if (bitmap) {
    img.src = bitmap;
    return;
  }
  img.src = url;
  if (_coverRefused.has(url) || !/^(https?|data|blob):/i.test(url)) return;
  img.dataset.cover = url;
  _coverQueue.add(url);
  _makeCoverBitmaps();
}

// Makes the bitmap of the cover at `url` ahead, for a card still to come.
function _prepareCoverBitmap(url) {
  if (typeof url !== 'string' || url === '' || _coverBitmaps.has(url) || _coverRefused.has(url)) return;
  if (!/^(https?|data|blob):/i.test(url)) return;
  _coverQueue.add(url);
  _makeCoverBitmaps();
}

// Draws the cover at `url` into a bitmap cropped to the centred card's shape;
// resolves its object URL, or null when the cover cannot be read back.
async function _drawCoverBitmap(url) {
  const picture = new Image();
  picture.crossOrigin = 'anonymous';
  picture.src = url;
  try {
    await picture.decode();
  } catch (e) {
    return null;
  }
  const centre = SLOTS[_CENTRE_SLOT];
  const scale = Math.max(1, window.devicePixelRatio || 1);
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(centre.w * scale);
  canvas.height = Math.round(centre.h * scale);
  const sw = picture.naturalWidth || canvas.width;
  const sh = picture.naturalHeight || canvas.height;
  // As object-fit: cover crops it.
  const fit = Math.max(canvas.width / sw, canvas.height / sh);
  const w = canvas.width / fit;
  const h = canvas.height / fit;
  try {
    canvas.getContext('2d').drawImage(picture, (sw - w) / 2, (sh - h) / 2, w, h, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    return blob ? URL.createObjectURL(blob) : null;
  } catch (e) {
    // A cover of another origin that does not allow reading it back.
    return null;
  } finally {
    // The canvas's pixels are not needed any more.
    canvas.width = 0;
    canvas.height = 0;
  }
}

// Makes the waiting bitmaps one after another, never while the carousel turns, and
// puts each on the cards that show its cover.
async function _makeCoverBitmaps() {
  if (_coverWorking) return;
  _coverWorking = true;
  try {
    while (_coverQueue.size) {
      if (_sliding) {
        await sleep(_COVER_RETRY_MS);
        continue;
      }
      const url = _coverQueue.values().next().value;
      _coverQueue.delete(url);
      if (_coverBitmaps.has(url)) continue;
      const bitmap = await _drawCoverBitmap(url);
      if (!bitmap) {
        _coverRefused.add(url);
        continue;
      }
      _keepCoverBitmap(url, bitmap);
      await _showCoverBitmap(url, bitmap);
    }
  } finally {
    _coverWorking = false;
  }
}

function _keepCoverBitmap(url, bitmap) {
  _coverBitmaps.set(url, bitmap);
  while (_coverBitmaps.size > _COVER_BITMAPS_KEPT) {
    const [oldest, old] = _coverBitmaps.entries().next().value;
    _coverBitmaps.delete(oldest);
    URL.revokeObjectURL(old);
  }
}

// Puts a fresh bitmap on the cards that still show its cover, decoded first so the
// swap shows no empty frame.
async function _showCoverBitmap(url, bitmap) {
  const decoded = new Image();
  decoded.src = bitmap;
  try {
    await decoded.decode();
  } catch (e) {
    return;
  }
  for (const img of document.querySelectorAll('#carousel img.card-cover[data-cover]')) {
    if (img.dataset.cover !== url || !img.isConnected) continue;
    img.src = bitmap;
    delete img.dataset.cover;
  }
}

// The shadows of a side card and of the centred one, as CSS image values: box
// shadows of the card's rounded shape, without the shape itself.
const _CARD_SHADOWS = {
  side: { slot: 1, x: 0, y: 8, blur: 32, colour: 'rgba(0,0,0,0.45)' },
  centre: { slot: _CENTRE_SLOT, x: 0, y: 20, blur: 64, colour: 'rgba(139,47,201,0.55)' },
};
// The cards' corner radius (px), as the style sheet gives it.
const _CARD_RADIUS = 18;

// How far a shadow image reaches beyond the card on every side (px).
function _cardShadowReach(shadow) {
  return shadow.blur + Math.max(Math.abs(shadow.x), Math.abs(shadow.y));
}

function _roundedRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function _drawCardShadow(shadow) {
  const slot = SLOTS[shadow.slot];
  const reach = _cardShadowReach(shadow);
  const canvas = document.createElement('canvas');
  canvas.width = slot.w + 2 * reach;
  canvas.height = slot.h + 2 * reach;
  const ctx = canvas.getContext('2d');
  // The shape is drawn far off the canvas and only its shadow falls on it; a canvas
  // shadow's blur is the box shadow's blur radius (both twice the deviation).
  const away = canvas.width + 1000;
  ctx.shadowColor = shadow.colour;
  ctx.shadowBlur = shadow.blur;
  ctx.shadowOffsetX = shadow.x + away;
  ctx.shadowOffsetY = shadow.y;
  ctx.fillStyle = '#000';
  _roundedRect(ctx, reach - away, reach, slot.w, slot.h, _CARD_RADIUS);
  ctx.fill();
  // A box shadow is not painted under its box.
  ctx.shadowColor = 'transparent';
  ctx.globalCompositeOperation = 'destination-out';
  _roundedRect(ctx, reach, reach, slot.w, slot.h, _CARD_RADIUS);
  ctx.fill();
  const image = `url(${canvas.toDataURL('image/png')})`;
  canvas.width = 0;
  canvas.height = 0;
  return image;
}

// Sets the shadow images on the document, once per page life.
function _prepareCardShadows() {
  const root = document.documentElement;
  if (root.style.getPropertyValue('--card-shadow-side')) return;
  for (const [name, shadow] of Object.entries(_CARD_SHADOWS)) {
    root.style.setProperty(`--card-shadow-${name}`, _drawCardShadow(shadow));
    root.style.setProperty(`--card-shadow-${name}-reach`, `-${_cardShadowReach(shadow)}px`);
  }
}
