#include "shell/webview2/asset_requests.hpp"

#include <shlwapi.h>

#include "shell/compiled_assets.hpp"
#include "shell/webview2/com_handler.hpp"
#include "shell/webview2/main_window.hpp"
#include "test_hooks.hpp"

namespace orv::webview2 {
namespace {

std::string with_charset(const std::string& mime) {
    return mime.starts_with("text/") ? mime + "; charset=utf-8" : mime;
}

HRESULT answer(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    HRESULT hr = args->get_Request(&request);
    if (FAILED(hr)) return hr;
    LPWSTR uri = nullptr;
    hr = request->get_Uri(&uri);
    if (FAILED(hr)) return hr;
    const AssetResponse response = asset_response(uri);
    CoTaskMemFree(uri);

    ComPtr<IStream> body;
    body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                  static_cast<UINT>(response.body.size())));
    if (!body) return E_OUTOFMEMORY;
    // The page is its own origin; it may read its files with fetch() as well.
    const std::wstring headers = L"Content-Type: " + platform::win::widen(response.mime) +
                                 L"\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache";
    ComPtr<ICoreWebView2WebResourceResponse> reply;
    hr = environment->CreateWebResourceResponse(body.Get(), response.status,
                                                response.status == 200 ? L"OK" : L"Not Found", headers.c_str(),
                                                &reply);
    if (FAILED(hr)) return hr;
    return args->put_Response(reply.Get());
}

}  // namespace

AssetResponse asset_response(const std::wstring& uri) {
    const std::wstring origin = kPageOrigin;
    std::string path = "/";
    if (uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == L'/')
        path = platform::win::narrow(uri.substr(origin.size()));
    else if (uri != origin)
        return {404, "text/plain; charset=utf-8", "Not Found"};
    if (auto asset = find_asset(path)) {
        test_hooks::adjust_page_file(path, asset->body);
        return {200, with_charset(asset->mime), std::move(asset->body)};
    }
    return {404, "text/plain; charset=utf-8", "Not Found"};
}

HRESULT serve_compiled_assets(ICoreWebView2* view, ICoreWebView2Environment* environment) {
    const std::wstring filter = std::wstring(kPageOrigin) + L"/*";
    HRESULT hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return hr;
    ComPtr<ICoreWebView2Environment> kept(environment);
    auto handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        [kept](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return answer(kept.Get(), args); });
    EventRegistrationToken token{};
    return view->add_WebResourceRequested(handler.Get(), &token);
}

}  // namespace orv::webview2
