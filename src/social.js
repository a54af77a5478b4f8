// The player's notifications and friend list as the backend reports them, for the
// screens and the title bar that show them.

// A notification counts as unread while its `read` is false or absent.
function _isUnread(n) {
  return n.read === false || n.read === undefined || n.read === null;
}

function _countUnread(list) {
  return list.filter(_isUnread).length;
}

// GET /notifications: the records of the reply's `notifications` (an absent or
// malformed list counts as empty). Rejects with a _BackendFailure.
async function _loadNotifications(limitMs) {
  const reply = await _backendRequest('/notifications', { bearer: true, limitMs });
  const list = _isPlainObject(reply.data) ? reply.data.notifications : undefined;
  return Array.isArray(list) ? list.filter(_isPlainObject) : [];
}

// GET /friends: the reply's `friends` becomes the known friend list, which is
// returned; null when the backend gave no list (the known list then stays).
async function _refreshFriends() {
  try {
    const reply = await _backendRequest('/friends', { bearer: true });
    if (_isPlainObject(reply.data) && Array.isArray(reply.data.friends)) {
      _rememberFriends(reply.data.friends);
      return reply.data.friends;
    }
  } catch (e) {
    // The list held so far stays.
  }
  return null;
}

// Paints an avatar element of a person record: the colour behind, the picture over
// it (cropped to cover by the element's class).
function _paintAvatar(el, person, fallbackColor) {
  const color = person.color || fallbackColor || '';
  if (color) el.style.backgroundColor = String(color);
  if (person.avatarUrl) el.style.backgroundImage = 'url(' + JSON.stringify(String(person.avatarUrl)) + ')';
}
