// The WebView2 shell: checks for the runtime before anything is shown, then creates
// the main window, its web view (environment, then controller) and runs the message
// loop. A start that cannot create the web view tells the player why and offers the
// runtime's download page, then fails with ShellStartError.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app_identity.hpp"
#include "messages.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/asset_requests.hpp"
#include "shell/webview2/com_handler.hpp"
#include "shell/webview2/main_window.hpp"
#include "shell/webview2/native_dialogs.hpp"
#include "shell/webview2/page_bridge.hpp"
#include "shell/webview2/runtime_loader.hpp"
#include "test_hooks.hpp"

namespace orv {
namespace {

using webview2::ComPtr;
using webview2::make_handler;

std::string hresult_text(HRESULT hr) {
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return platform::system_error_text(HRESULT_CODE(hr));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return platform::system_error_text(static_cast<int>(hr)) + " [" + code + "]";
}

[[noreturn]] void fail_start(const std::string& playerText, const std::string& why) {
    webview2::explain_start_failure(playerText);
    throw ShellStartError(why);
}

void check_runtime(const webview2::RuntimeLoader& loader) {
    if (FAILED(loader.load_error())) {
        const std::string detail = "WebView2Loader.dll: " + hresult_text(loader.load_error());
        fail_start(messages::webview_start_failed(detail), "cannot load " + detail);
    }
    std::wstring version;
    const HRESULT hr = loader.installed_version(version);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || (SUCCEEDED(hr) && version.empty()))
        fail_start(messages::webview_runtime_missing(), "the Microsoft Edge WebView2 Runtime is not installed");
    if (FAILED(hr)) {
        const std::string detail = hresult_text(hr);
        fail_start(messages::webview_start_failed(detail), "cannot find the WebView2 runtime: " + detail);
    }
}

// The page's local storage lives in the per-user local data folder (it does not roam).
std::wstring user_data_folder() {
    const std::filesystem::path folder =
        platform::cache_dir().value_or(platform::temp_dir()) / kAppIdentifier / "webview";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder.wstring();
}

// The page reaches plain-HTTP backends from its https origin (the WebKitGTK engine
// allows the same); WebView2 takes browser arguments from this variable.
void allow_insecure_content() {
    constexpr const wchar_t* kVariable = L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
    std::wstring arguments(256, L'\0');
    const DWORD n = GetEnvironmentVariableW(kVariable, arguments.data(), static_cast<DWORD>(arguments.size()));
    arguments.resize(n < arguments.size() ? n : 0);
    if (!arguments.empty()) arguments += L' ';
    arguments += L"--allow-running-insecure-content";
    SetEnvironmentVariableW(kVariable, arguments.c_str());
}

HRESULT configure_view(webview2::MainWindow& main, ICoreWebView2Environment* environment) {
    ICoreWebView2* view = main.view();
    if (!view) return E_NOINTERFACE;
    ComPtr<ICoreWebView2Settings> settings;
    HRESULT hr = view->get_Settings(&settings);
    if (FAILED(hr)) return hr;
    // The inspector and the context menu in test builds only.
    settings->put_AreDevToolsEnabled(test_hooks::enabled() ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(test_hooks::enabled() ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    hr = webview2::connect_bridge(main, view, test_hooks::enabled());
    if (FAILED(hr)) return hr;
    return webview2::serve_compiled_assets(view, environment);
}

}  // namespace

void run_shell(ShellOptions& options) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        throw ShellStartError("cannot initialise COM on the window's thread");
    // Kept loaded for the process's life: the runtime's objects come from it.
    auto* loader = new webview2::RuntimeLoader();
    check_runtime(*loader);

    // Leaked on purpose: when the window closes the process exits at once, whatever
    // command is still running.
    auto* main = new webview2::MainWindow();
    options.context.window = main;
    main->bridge = std::make_unique<BridgeHost>(*main, options.commands, options.context, options.events);
    allow_insecure_content();

    // Set by the callbacks below when the web view cannot be created; the window then
    // goes and the loop ends.
    std::string failure;
    HRESULT failureCode = S_OK;
    auto fail = [&failure, &failureCode, main](const char* what, HRESULT hr) {
        failure = std::string(what) + ": " + hresult_text(hr);
        failureCode = hr;
        DestroyWindow(main->hwnd());
    };

    auto environmentCreated = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&options, &fail, main](HRESULT result, ICoreWebView2Environment* environment) {
            if (FAILED(result) || !environment)
                return fail("cannot create the WebView2 environment", FAILED(result) ? result : E_FAIL), S_OK;
            ComPtr<ICoreWebView2Environment> kept(environment);
            const HRESULT hr = environment->CreateCoreWebView2Controller(
                main->hwnd(),
                make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                    [&options, &fail, main, kept](HRESULT result, ICoreWebView2Controller* controller) {
                        if (FAILED(result) || !controller)
                            return fail("cannot create the web view", FAILED(result) ? result : E_FAIL), S_OK;
                        main->attach(controller);
                        const HRESULT hr = configure_view(*main, kept.Get());
                        if (FAILED(hr)) return fail("cannot set up the web view", hr), S_OK;
                        main->view()->Navigate(webview2::kStartUri);
                        main->show();
                        if (options.setup) options.setup();
                        return S_OK;
                    })
                    .Get());
            if (FAILED(hr)) fail("cannot create the web view", hr);
            return S_OK;
        });
    const HRESULT hr = loader->create_environment(user_data_folder(), environmentCreated.Get());
    if (FAILED(hr)) {
        DestroyWindow(main->hwnd());
        const std::string detail = hresult_text(hr);
        fail_start(messages::webview_start_failed(detail), "cannot create the WebView2 environment: " + detail);
    }

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (!failure.empty()) fail_start(messages::webview_start_failed(hresult_text(failureCode)), failure);
}

}  // namespace orv
