#include "shell/bridge_script.hpp"

#include "shell/event_queue.hpp"

namespace orv {
namespace {

// Kept as one readable block; the two markers are replaced below.
constexpr const char* kBridgeSource = R"JS((function () {
  'use strict';
  if (window.hostBridge) return;
  const handler = window.webkit.messageHandlers.@HANDLER@;
  function post(message) {
    return handler.postMessage(JSON.stringify(message)).then(function (text) {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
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
    invoke: function (command, args) {
      return post({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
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
      return post({ kind: 'openExternal', url: String(url) });
    },
    confirm: function (text) {
      @CONFIRM_RECORD@
      return post({ kind: 'confirm', text: String(text) }).then(Boolean);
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
    post({ kind: 'drag' });
  }, true);

  function ready() { post({ kind: 'ready' }); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
})();
)JS";

constexpr const char* kTestingSource = R"JS(const confirmQuestions = [];
  bridge.testing = Object.freeze({
    confirmQuestions: confirmQuestions,
    presetConfirm: function (answer) {
      return post({ kind: 'presetConfirm', answer: answer === null || answer === undefined ? null : Boolean(answer) });
    },
  });)JS";

void replace(std::string& text, const std::string& marker, const std::string& with) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size()))
        text.replace(at, marker.size(), with);
}

}  // namespace

std::string bridge_script(bool testHooks) {
    std::string out = kBridgeSource;
    replace(out, "@HANDLER@", kMessageHandler);
    replace(out, "@DELIVER@", EventQueue::kDeliverFunction);
    replace(out, "@TESTING@", testHooks ? kTestingSource : "");
    replace(out, "@CONFIRM_RECORD@", testHooks ? "confirmQuestions.push(String(text));" : "");
    return out;
}

std::string bridge_reply(const CommandResult& result) {
    nlohmann::json reply = result.ok ? nlohmann::json{{"ok", true}, {"value", result.value}}
                                     : nlohmann::json{{"ok", false}, {"error", result.error}};
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orv
