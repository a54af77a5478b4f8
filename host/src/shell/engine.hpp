#pragma once
// What a web engine (WebKitGTK now, WebView2 later) does for the shell. Everything else
// of the bridge, its messages, call ids, replies and page events, is the engine-neutral
// BridgeHost's (shell/bridge_host.hpp). Besides the window control every window
// command needs, an engine:
// - posts a page message: its one line of script, which hands a text to the host;
// - evaluates script in the page (main thread);
// - runs work on the main thread (from any thread).
#include <functional>
#include <string>

#include "window_control.hpp"

namespace orv {

class Engine : public WindowControl {
public:
    // Script source of a function body that posts the text in `message` to the host,
    // e.g. "window.webkit.messageHandlers.orvHost.postMessage(message)".
    virtual std::string post_message_script() const = 0;
    virtual void evaluate_script(const std::string& script) = 0;
    virtual void run_on_main(std::function<void()> work) = 0;
};

}  // namespace orv
