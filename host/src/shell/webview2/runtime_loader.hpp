#pragma once
// Finds the WebView2 runtime through WebView2Loader.dll from the SDK, which the build
// puts beside the program (the SDK's static loader library is for MSVC only). The
// loader reads the runtime's registration itself, so the program follows Microsoft's
// rules for which runtime to use (installed per machine or per user, or a fixed one).
#include <string>

#include "shell/webview2/sdk.hpp"

namespace orv::webview2 {

class RuntimeLoader {
public:
    // Loads WebView2Loader.dll from the program's folder; `load_error()` tells why not.
    RuntimeLoader();
    ~RuntimeLoader();
    RuntimeLoader(const RuntimeLoader&) = delete;
    RuntimeLoader& operator=(const RuntimeLoader&) = delete;

    // S_OK once the loader is usable, else the failure (HRESULT of a Win32 error).
    HRESULT load_error() const { return loadError_; }

    // The installed runtime's version, or the failure; an empty version with S_OK
    // also means no runtime.
    HRESULT installed_version(std::wstring& version) const;

    // CreateCoreWebView2EnvironmentWithOptions with the default runtime.
    HRESULT create_environment(const std::wstring& userDataFolder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

private:
    HMODULE module_ = nullptr;
    HRESULT loadError_ = S_OK;
    decltype(&::CreateCoreWebView2EnvironmentWithOptions) create_ = nullptr;
    decltype(&::GetAvailableCoreWebView2BrowserVersionString) version_ = nullptr;
};

}  // namespace orv::webview2
