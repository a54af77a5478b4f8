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

void explain_start_failure(const std::string& text) {
    if (!ask_yes_no_box(nullptr, text, MB_ICONERROR)) return;
    ShellExecuteW(nullptr, L"open", kRuntimeDownloadPage, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace orv::webview2
