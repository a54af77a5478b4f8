// State handed from one screen to another. Each value lives on window under the name
// the screens and the developer panel's scripts know it by; this file is the one
// place that reads and writes them.
//
//   window._unreadNotifications  unread notifications for the title bar badge; absent
//                                until first known (router, notifications screen)
//   window._cachedFriends        the friend list last received (friends screen,
//                                profile screen, profile view)
//   window._pendingChatFriend    a friend whose chat the friends screen opens on its
//                                next load (profile view -> friends screen)
//   window._pendingAuth          the pending sign-in: the reply of /auth/login, or the
//                                typed name and e-mail with the temporary token of
//                                /auth/register (auth, register -> code screen)
//   window._codeMode             "login" or "register", with _pendingAuth

function _unreadCount() {
  return Number(window._unreadNotifications) || 0;
}

function _setUnreadCount(count) {
  window._unreadNotifications = count;
}

// The friend list last received; only its records.
function _knownFriends() {
  return Array.isArray(window._cachedFriends) ? window._cachedFriends.filter(_isPlainObject) : [];
}

function _rememberFriends(list) {
  window._cachedFriends = list;
}

function _isKnownFriend(person) {
  return _knownFriends().some(
    (c) => (person.id !== undefined && c.id === person.id) || (person.username !== undefined && c.username === person.username)
  );
}

function _requestChatWith(friend) {
  window._pendingChatFriend = friend;
}

// The friend whose chat was asked for, once: the request is cleared.
function _takeChatRequest() {
  const friend = window._pendingChatFriend;
  if (friend) window._pendingChatFriend = null;
  return friend || null;
}

// The friend whose entry in the profile screen's list takes the focus when that list
// is next shown (the profile view goes back to it); null when none.
let _profileFocusFriend = null;

function _requestProfileFocus(friend) {
  _profileFocusFriend = friend;
}

function _takeProfileFocus() {
  const friend = _profileFocusFriend;
  _profileFocusFriend = null;
  return friend;
}

function _setPendingSignIn(record, mode) {
  window._pendingAuth = record;
  window._codeMode = mode;
}

// { record, mode } of the sign-in waiting for its code; the record is {} when none.
function _pendingSignIn() {
  return { record: _isPlainObject(window._pendingAuth) ? window._pendingAuth : {}, mode: window._codeMode };
}
