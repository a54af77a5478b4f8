// The two entry points of WebView2Loader.dll that orv-launcher.exe takes.
#include "runtime_objects.hpp"
#include "standin_log.hpp"

using namespace orv::standin;

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder, LPWSTR* versionInfo) {
    record(std::string("loader: version asked, browser folder=") +
           (browserExecutableFolder ? utf8(browserExecutableFolder) : "(default)"));
    // Checked after the record is written, so a call without an out pointer still leaves its
    // trace.
    if (!versionInfo) return E_POINTER;
    *versionInfo = task_string(L"130.0.2849.80");
    return S_OK;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    // Comes before anything else because it creates the window that post() needs. The calling
    // thread becomes the one the later on_owner_thread checks accept.
    set_owner_thread();
    record(std::string("loader: environment asked, browser folder=") +
           (browserExecutableFolder ? utf8(browserExecutableFolder) : "(default)") +
           " options=" + (environmentOptions ? "given" : "none"));
    record("environment: user data folder=" + utf8(userDataFolder));
    wchar_t arguments[2048] = L"";
    const DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", arguments, 2048);
    // GetEnvironmentVariableW returns 0 for an unset variable and the needed size for one that
    // does not fit. Both cases are recorded as empty.
    record("environment: browser arguments=" + (n && n < 2048 ? utf8(arguments) : std::string()));
    if (!environmentCreatedHandler) return E_POINTER;
    // The ComPtr keeps the handler alive until the posted step runs, which is after this function
    // has returned.
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(environmentCreatedHandler);
    ComPtr<Environment> environment = make<Environment>();
    post([done, environment] { done->Invoke(S_OK, environment.Get()); });
    return S_OK;
}
