#pragma once
// Serves the compiled-in page on the fixed origin (kPageOrigin): every request to it
// is answered from memory through WebResourceRequested, 200 with the file's MIME type
// or 404 for an unknown path; the query is ignored.
#include <string>

#include "shell/webview2/sdk.hpp"

namespace orv::webview2 {

struct AssetResponse {
    int status;
    std::string mime;
    std::string body;
};

// The answer to a request for `uri` on the page's origin.
AssetResponse asset_response(const std::wstring& uri);

// Answers the web view's requests to the page's origin from then on.
HRESULT serve_compiled_assets(ICoreWebView2* view, ICoreWebView2Environment* environment);

}  // namespace orv::webview2
