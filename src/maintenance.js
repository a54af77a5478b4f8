// Maintenance: while the backend reports maintenance, an overlay covers the launcher
// (inside the shell) and the state is polled until it ends, which leads to the
// library with a fresh configuration.

const _MAINT_POLL_MS = 10000;

// The maintenance check of loadConfig (GET /maintenance, within the configuration's
// limit): true when maintenance is on (the configuration is not loaded then). No
// usable answer in time counts as no maintenance.
async function _checkMaintenance() {
  const data = await _fetchObject('/maintenance');
  if (!data) return false;
  if (data.enabled === true) {
    if (_hasBridge()) {
      const msg = document.getElementById('maint-msg');
      if (!document.getElementById('maintenance-overlay')) {
        document.body.appendChild(_buildMaintenanceOverlay(data.message));
      } else if (msg) {
        msg.textContent = _plainText(data.message);
      }
      _startMaintenancePoll();
    }
    return true;
  }
  _stopMaintenancePoll();
  _removeMaintenanceOverlay();
  return false;
}

function _buildMaintenanceOverlay(message) {
  return _el(
    'div',
    { id: 'maintenance-overlay' },
    _el('div', { className: 'maint-sign', text: '⚙️' }),
    _el('div', { className: 'maint-title', text: 'Технические работы' }),
    _el('div', { id: 'maint-msg', text: message }),
    _el('div', { className: 'maint-dots' }, _el('span'), _el('span'), _el('span'))
  );
}

function _removeMaintenanceOverlay() {
  const overlay = document.getElementById('maintenance-overlay');
  if (overlay) overlay.remove();
}

function _startMaintenancePoll() {
  if (window._maintCheckInterval) return;
  window._maintCheckInterval = setInterval(_pollMaintenance, _MAINT_POLL_MS);
}

function _stopMaintenancePoll() {
  if (window._maintCheckInterval) clearInterval(window._maintCheckInterval);
  window._maintCheckInterval = null;
}

async function _pollMaintenance() {
  const data = await _fetchObject('/maintenance');
  // No answer: the next tick tries again.
  if (!data) return;
  const msg = document.getElementById('maint-msg');
  if (msg) msg.textContent = _plainText(data.message);
  if (data.enabled !== true) {
    _stopMaintenancePoll();
    _removeMaintenanceOverlay();
    // The library loads the fresh configuration itself.
    navigate('main');
  }
}
