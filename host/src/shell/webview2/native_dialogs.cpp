#include "shell/webview2/native_dialogs.hpp"

#include <shellapi.h>

#include "app_identity.hpp"
#include "test_hooks.hpp"

namespace orv::webview2 {

bool ask_yes_no_box(HWND owner, const std::string& question, UINT icon) {
    if (auto answer = test_hooks::answer_native_dialog(question)) return *answer;
    const std::wstring text = platform::win::widen(question);
    const std::wstring title = platform::win::widen(kProductName);
    return MessageBoxW(owner, text.c_str(), title.c_str(), MB_YESNO | icon | MB_SETFOREGROUND) == IDYES;
}

bool open_in_browser(HWND owner, const std::string& url) {
    if (test_hooks::record_opened_url(url)) return true;
    const std::wstring target = platform::win::widen(url);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

void explain_start_failure(const std::string& text) {
    if (ask_yes_no_box(nullptr, text, MB_ICONERROR)) open_in_browser(nullptr, kRuntimeDownloadPage);
}

}  // namespace orv::webview2
