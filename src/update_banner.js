// The launcher update banner: shown when the backend offers a newer launcher.

// The launcher's own version, a build setting shared with the host.
const LAUNCHER_VERSION = '@ORV_VERSION@';

// Asks the backend for an update and shows one banner for it. Never rejects.
async function checkLauncherUpdate() {
  try {
    const reply = await _backendRequest('/launcher/update?current=' + encodeURIComponent(LAUNCHER_VERSION));
    const data = reply.data;
    if (!_isPlainObject(data) || !data.hasUpdate || !data.url) return;
    if (document.getElementById('launcher-update-banner')) return;
    document.body.appendChild(_buildUpdateBanner(data));
  } catch (e) {
    // No banner.
  }
}

function _buildUpdateBanner(info) {
  const url = String(info.url);
  const banner = _el('div', { id: 'launcher-update-banner' });
  const buttons = _el(
    'div',
    { className: 'upd-buttons' },
    _el('button', { type: 'button', className: 'upd-download', text: '⬇ Скачать', on: { click: () => _openExternalUrl(url) } }),
    _el('button', { type: 'button', className: 'upd-later', text: 'Позже', on: { click: () => banner.remove() } })
  );
  const column = _el(
    'div',
    {},
    _el('div', { className: 'upd-title', text: 'Доступно обновление v' + _plainText(info.version) }),
    info.notes ? _el('div', { className: 'upd-notes', text: info.notes }) : null,
    buttons
  );
  banner.appendChild(_el('div', { className: 'upd-row' }, _el('div', { className: 'upd-sign', text: '🚀' }), column));
  return banner;
}
