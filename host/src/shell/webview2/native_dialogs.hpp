#pragma once
// The engine's message boxes: the yes/no question the page asks, and the dialog that
// explains a start without a usable WebView2 runtime. Test builds may answer them
// without showing anything (test_hooks::answer_native_dialog).
#include <string>

#include "shell/webview2/sdk.hpp"

namespace orv::webview2 {

// Where the player gets the runtime.
inline constexpr const char* kRuntimeDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

// A modal yes/no question over `owner` (may be null); true for "yes".
bool ask_yes_no_box(HWND owner, const std::string& question, UINT icon);

// Opens a web address in the browser; false when the system could not.
bool open_in_browser(HWND owner, const std::string& url);

// The start could not create the web view: tells the player with `text` (which asks
// whether to open the runtime's download page) and opens it on "yes".
void explain_start_failure(const std::string& text);

}  // namespace orv::webview2
