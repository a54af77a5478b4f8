#pragma once
// Connects the web view to the engine-neutral bridge: the bridge script in every
// document (top frame), the page's messages from window.chrome.webview.postMessage,
// and the start of each new document.
#include "shell/webview2/main_window.hpp"

namespace orv::webview2 {

HRESULT connect_bridge(MainWindow& main, ICoreWebView2* view, bool testHooks);

}  // namespace orv::webview2
