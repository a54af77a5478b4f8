/*
 * Builds the script text the host evaluates in the page: the bridge, from a template with markers,
 * and one short call per answer. In the page, each invoke takes the next id, counted from 1,
 * stores its promise under it and posts the call. The reply function removes the entry before
 * settling it, so a repeated or unknown id does nothing. Subframes, and a window that already has
 * the bridge, are left untouched. A listener's exception is thrown again from a timer, so the
 * remaining listeners still receive the event.
 */
#include "shell/bridge_script.hpp"

#include "shell/event_queue.hpp"

namespace orv {
namespace {

// Kept as one readable block; the markers are replaced below.
constexpr const char* kBridgeSource = R"JS((function () {
  'use strict';
  if (window.hostBridge || window.top !== window) return;
  function postMessage(message) { @POST@; }
  let nextId = 1;
  const pending = new Map();
  Object.defineProperty(window, '@REPLY@', {
    value: function (id, reply) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (reply && reply.ok) call.resolve(reply.value);
      else call.reject(reply ? reply.error : 'no reply');
    },
  });
  function invoke(command, args) {
    const id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      postMessage(JSON.stringify({ kind: 'invoke', id: id, command: String(command), args: args === undefined ? {} : args }));
    });
  }
  const listeners = new Map();
  Object.defineProperty(window, '@DELIVER@', {
    value: function (batch) {
      for (const [event, payload] of batch) {
        const set = listeners.get(event);
        if (!set) continue;
        for (const listener of Array.from(set)) {
          try { listener({ event: event, payload: payload }); }
          catch (e) { setTimeout(function () { throw e; }); }
        }
      }
    },
  });
  const bridge = {
    invoke: invoke,
    listen: function (event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = function (e) { handler(e); };
      listeners.get(event).add(entry);
      return Promise.resolve(function () {
        const set = listeners.get(event);
        if (set) set.delete(entry);
      });
    },
    openExternal: function (url) {
      return invoke('open_external', { url: String(url) });
    },
    confirm: function (text) {
      @CONFIRM_RECORD@
      return invoke('confirm', { text: String(text) }).then(Boolean);
    },
  };
  @TESTING@
  Object.defineProperty(window, 'hostBridge', { value: Object.freeze(bridge), enumerable: true });

  // Elements marked data-drag-region move the window when pressed with the primary
  // button, unless the press lands on a control inside them.
  window.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-drag-region]');
    if (!region) return;
    const control = e.target.closest('button, a, input, select, textarea, [contenteditable], [data-no-drag]');
    if (control && region.contains(control)) return;
    e.preventDefault();
    invoke('drag_window', {}).catch(function () {});
  }, true);

  function ready() { postMessage(JSON.stringify({ kind: 'ready' })); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
})();
)JS";

// Goes in before the bridge object is frozen, since no property could be added afterwards. The
// array is declared in the enclosing function's scope, where confirm can reach it too.
constexpr const char* kTestingSource = R"JS(const confirmQuestions = [];
  bridge.testing = Object.freeze({
    confirmQuestions: confirmQuestions,
    presetConfirm: function (answer) {
      return invoke('preset_confirm', { answer: answer === null || answer === undefined ? null : Boolean(answer) });
    },
  });)JS";

// The search resumes after the inserted text, so a replacement that contains its own marker is not
// expanded again and cannot loop forever.
void replace(std::string& text, const std::string& marker, const std::string& with) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size()))
        text.replace(at, marker.size(), with);
}

}  // namespace

std::string bridge_script(const std::string& postMessageBody, bool testHooks) {
    std::string out = kBridgeSource;
    replace(out, "@POST@", postMessageBody);
    replace(out, "@REPLY@", kReplyFunction);
    replace(out, "@DELIVER@", EventQueue::kDeliverFunction);
    // This marker and the next depend on the same flag: the recording line in confirm uses the
    // array that the testing block declares, and without that block each confirm would throw a
    // ReferenceError.
    replace(out, "@TESTING@", testHooks ? kTestingSource : "");
    replace(out, "@CONFIRM_RECORD@", testHooks ? "confirmQuestions.push(String(text));" : "");
    return out;
}

// For id 7 and a true value the text is
// window.__orvHostReply&&window.__orvHostReply(7,{"ok":true,"value":true}); and the guard makes it
// a no-op in a page without the bridge. Invalid UTF-8 is replaced while dumping, because the
// default handler would throw and leave the page's promise unsettled.
std::string bridge_reply_script(std::uint64_t id, const CommandResult& result) {
    nlohmann::json reply = result.ok ? nlohmann::json{{"ok", true}, {"value", result.value}}
                                     : nlohmann::json{{"ok", false}, {"error", result.error}};
    return std::string("window.") + kReplyFunction + "&&window." + kReplyFunction + "(" + std::to_string(id) +
           "," + reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace orv
