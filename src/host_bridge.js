// The desktop shell's bridge object, hostBridge, and the page's fallbacks for a plain
// browser (used during development), where it is absent.

// True inside the launcher window; false in a plain browser.
function _hasBridge() {
  return typeof window.hostBridge === 'object' && window.hostBridge !== null;
}

// A yes/no question: the host's native dialog inside the launcher (answered
// asynchronously), the browser's confirm otherwise.
async function _askConfirm(text) {
  if (_hasBridge() && typeof window.hostBridge.confirm === 'function') {
    try {
      return (await window.hostBridge.confirm(text)) === true;
    } catch (e) {
      return false;
    }
  }
  return window.confirm(text);
}

// Disk names from the host; ["C:"] whenever the host has nothing usable to say.
async function getAvailableDisks() {
  if (_hasBridge()) {
    try {
      const disks = await window.hostBridge.invoke('get_available_disks', {});
      if (Array.isArray(disks) && disks.length > 0) return disks;
    } catch (e) {
      // Fall back below.
    }
  }
  return ['C:'];
}
