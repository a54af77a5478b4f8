// The title bar: logo, connection indicator and the five screen buttons with the
// unread badge. Screens put its mark-up into a placeholder of their own; later
// changes of the connection state and of the unread count repaint it in place.
// Each button is named by its tooltip for screen readers (the notifications button
// also by its unread count), and a button that had the keyboard focus has it again
// in the next screen's title bar.

// Material Design icon paths (24 x 24); the news page is the launcher's own.
const _TITLEBAR_BUTTONS = [
  { id: 'main', title: 'Главная', path: 'M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z' },
  {
    id: 'news',
    title: 'Новости',
    path: 'M3 4h18v16H3V4zm2 2v12h14V6H5zm2 3h10v2H7V9zm0 4h7v2H7v-2z',
    evenOdd: true,
  },
  {
    id: 'friends',
    title: 'Друзья',
    path:
      'M16 11c1.66 0 2.99-1.34 2.99-3S17.66 5 16 5c-1.66 0-3 1.34-3 3s1.34 3 3 3zm-8 0c1.66 0 ' +
      '2.99-1.34 2.99-3S9.66 5 8 5C6.34 5 5 6.34 5 8s1.34 3 3 3zm0 2c-2.33 0-7 1.17-7 3.5V19h14v-2.5' +
      'c0-2.33-4.67-3.5-7-3.5zm8 0c-.29 0-.62.02-.97.05 1.16.84 1.97 1.97 1.97 3.45V19h6v-2.5' +
      'c0-2.33-4.67-3.5-7-3.5z',
  },
  {
    id: 'notifications',
    title: 'Уведомления',
    path:
      'M12 22c1.1 0 2-.9 2-2h-4c0 1.1.89 2 2 2zm6-6v-5c0-3.07-1.64-5.64-4.5-6.32V4c0-.83-.67-1.5' +
      '-1.5-1.5s-1.5.67-1.5 1.5v.68C7.63 5.36 6 7.92 6 11v5l-2 2v1h16v-1l-2-2z',
  },
  {
    id: 'profile',
    title: 'Профиль',
    path: 'M12 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm0 2c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z',
  },
];

// Text and colour of the connection indicator.
function _serverStatusLook(connected) {
  return connected
    ? { text: '● Подключено', color: '#22c55e' }
    : { text: '● Не подключено', color: '#f26b6b' };
}

function _badgeText(count) {
  return count > 9 ? '9+' : String(count);
}

// Mark-up of the title bar with the button of activeScreen (a screen name or '')
// marked active.
function titlebarHTML(activeScreen) {
  const status = _serverStatusLook(serverConnected === true);
  const unread = _unreadCount();
  const buttons = _TITLEBAR_BUTTONS.map((b) => {
    const active = b.id === activeScreen ? ' active' : '';
    const rule = b.evenOdd ? ' fill-rule="evenodd"' : '';
    const current = b.id === activeScreen ? ' aria-current="page"' : '';
    const badged = b.id === 'notifications' && unread > 0;
    const badge = badged ? `<div class="badge" aria-hidden="true">${_badgeText(unread)}</div>` : '';
    const label = badged ? _badgedLabel(b.title, unread) : b.title;
    return (
      `<button type="button" id="${b.id}" class="icon-btn${active}" title="${b.title}" aria-label="${label}"${current} onclick="navigate('${b.id}')">` +
      `<svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false"><path${rule} d="${b.path}"/></svg>${badge}</button>`
    );
  });
  if (_titlebarFocus) queueMicrotask(_refocusTitlebar);
  return (
    '<div class="titlebar" data-drag-region>' +
    '<div class="titlebar-left" data-drag-region>' +
    '<span class="titlebar-logo" data-drag-region>@ORV_PRODUCT_NAME@</span>' +
    `<span class="server-status" role="status" style="color: ${status.color}">${status.text}</span>` +
    '</div>' +
    `<div class="titlebar-icons" role="navigation" aria-label="Разделы">${buttons.join('')}</div>` +
    '</div>'
  );
}

// Name of the notifications button with its badge: the count is said with it.
function _badgedLabel(title, unread) {
  return title + ', новых: ' + _badgeText(unread);
}

// Id of the title bar button that had the focus when it was pressed; the next title
// bar built takes the focus on its button of that id (the screen's own is gone).
let _titlebarFocus = null;

// Called once the screen has put the new title bar in place.
function _refocusTitlebar() {
  const id = _titlebarFocus;
  _titlebarFocus = null;
  const active = document.activeElement;
  if (!id || (active && active !== document.body && active.isConnected)) return;
  const button = document.querySelector('#screen-container .titlebar .icon-btn#' + id);
  if (button) button.focus();
}

// The next title bar built gives the focus to its button of this id.
function _keepTitlebarFocus(id) {
  _titlebarFocus = id;
}

// Remembers a title bar button pressed while it had the focus (keyboard or gamepad).
document.addEventListener(
  'click',
  (e) => {
    const button = e.target instanceof Element ? e.target.closest('.titlebar .icon-btn') : null;
    if (button && button === document.activeElement) _keepTitlebarFocus(button.id);
  },
  true
);

// Repaints every connection indicator from serverConnected; nothing else is rebuilt.
function _refreshStatusIndicator() {
  const look = _serverStatusLook(serverConnected === true);
  document.querySelectorAll('.server-status').forEach((el) => {
    el.style.color = look.color;
    // Written only on a change: the indicator is a live region.
    if (el.textContent !== look.text) el.textContent = look.text;
  });
}

// Repaints the badge of every notifications button from the unread count.
function _refreshUnreadBadges() {
  const unread = _unreadCount();
  document.querySelectorAll('.titlebar .icon-btn#notifications').forEach((button) => {
    let badge = button.querySelector('.badge');
    if (unread <= 0) {
      if (badge) badge.remove();
      button.setAttribute('aria-label', button.title);
      return;
    }
    if (!badge) badge = button.appendChild(_el('div', { className: 'badge', aria: { hidden: true } }));
    button.setAttribute('aria-label', _badgedLabel(button.title, unread));
    badge.textContent = _badgeText(unread);
  });
}
