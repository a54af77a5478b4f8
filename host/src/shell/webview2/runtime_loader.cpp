/*
 * Loads WebView2Loader.dll at run time and looks up two functions in it, so that a missing DLL
 * becomes an error code the caller can explain. The constructor does this work once and keeps the
 * outcome in loadError_; the later calls return that code before they touch the function pointers,
 * which may then be null.
 */
#include "shell/webview2/runtime_loader.hpp"

#include <filesystem>

namespace orv::webview2 {
namespace {

std::filesystem::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means the path was cut off, so the buffer doubles
        // (260, 520, 1040) until it fits.
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

// Must run straight after the failed call, before another one overwrites the thread's error code.
// Zero becomes E_FAIL, because HRESULT_FROM_WIN32(0) is S_OK and would pass for success.
HRESULT last_error_result() {
    const DWORD code = GetLastError();
    return code ? HRESULT_FROM_WIN32(code) : E_FAIL;
}

}  // namespace

RuntimeLoader::RuntimeLoader() {
    // The full path: never a WebView2Loader.dll from the current or a system folder.
    const std::wstring dll = (program_folder() / L"WebView2Loader.dll").wstring();
    module_ = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_) {
        loadError_ = last_error_result();
        return;
    }
    // GetProcAddress gives an untyped function pointer; the SDK's declarations give the type.
    create_ = reinterpret_cast<decltype(create_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
    version_ = reinterpret_cast<decltype(version_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!create_ || !version_) loadError_ = last_error_result();
}

RuntimeLoader::~RuntimeLoader() {
    if (module_) FreeLibrary(module_);
}

HRESULT RuntimeLoader::installed_version(std::wstring& version) const {
    // Cleared first, so a failure leaves no old version with the caller.
    version.clear();
    if (FAILED(loadError_)) return loadError_;
    LPWSTR text = nullptr;
    const HRESULT hr = version_(nullptr, &text);
    if (text) {
        version = text;
        CoTaskMemFree(text);
    }
    return hr;
}

HRESULT RuntimeLoader::create_environment(const std::wstring& userDataFolder,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
    if (FAILED(loadError_)) return loadError_;
    return create_(nullptr, userDataFolder.c_str(), nullptr, done);
}

}  // namespace orv::webview2
