// The compiled-in page as the WebView2 engine serves it on its origin: every file
// byte-exact with its MIME type, "/" as index.html, the query ignored, 404 otherwise.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/win32.hpp"
#include "shell/compiled_assets.hpp"
#include "shell/webview2/asset_requests.hpp"

namespace orv::webview2 {
namespace {

// The path brings its own leading slash, so "/index.html" lands straight after the host.
std::wstring on_origin(const std::string& path) { return L"https://app.orv.invalid" + platform::win::widen(path); }

TEST(WebView2Assets, ServesEveryCompiledFileWithItsType) {
    // Stops the test when the table holds ten files or fewer. With an empty table the loop below
    // would check nothing and still pass.
    ASSERT_GT(compiled_assets().size(), 10u);
    for (const CompiledAsset& asset : compiled_assets()) {
        SCOPED_TRACE(asset.path);
        const AssetResponse response = asset_response(on_origin(asset.path));
        EXPECT_EQ(response.status, 200);
        // The expected body is built from pointer and size, so zero bytes inside a font do not cut
        // the comparison short.
        EXPECT_EQ(response.body, std::string(reinterpret_cast<const char*>(asset.packed), asset.size));
        const std::string path = asset.path;
        // A file with any other extension fails the test, so a new file type needs its own line
        // here.
        if (path.ends_with(".html")) EXPECT_EQ(response.mime, "text/html; charset=utf-8");
        else if (path.ends_with(".js")) EXPECT_EQ(response.mime, "text/javascript; charset=utf-8");
        else if (path.ends_with(".css")) EXPECT_EQ(response.mime, "text/css; charset=utf-8");
        else if (path.ends_with(".woff2")) EXPECT_EQ(response.mime, "font/woff2");
        else ADD_FAILURE() << "unexpected file type";
    }
}

TEST(WebView2Assets, RootIsTheIndexAndTheQueryIsIgnored) {
    const AssetResponse index = asset_response(on_origin("/index.html"));
    ASSERT_EQ(index.status, 200);
    // Shows that the body is real HTML. Without this, the comparisons below could pass on two
    // equal but wrong bodies.
    EXPECT_NE(index.body.find("<html"), std::string::npos);
    EXPECT_EQ(asset_response(on_origin("/")).body, index.body);
    // Here the address ends at the host, without even a slash.
    EXPECT_EQ(asset_response(L"https://app.orv.invalid").body, index.body);
    const AssetResponse withQuery = asset_response(on_origin("/index.html?t=123"));
    EXPECT_EQ(withQuery.status, 200);
    EXPECT_EQ(withQuery.body, index.body);
}

TEST(WebView2Assets, UnknownPathsAndOtherHostsAre404) {
    // "/index.html/x" shows that a known path followed by more is not a match. The host that
    // merely begins with the page's origin shows that the host is compared to its end.
    for (const std::wstring& uri :
         {on_origin("/missing.js"), on_origin("/screens"), on_origin("/index.html/x"),
          std::wstring(L"https://app.orv.invalid.example.org/index.html"), std::wstring(L"https://example.org/index.html")}) {
        SCOPED_TRACE(platform::win::narrow(uri));
        const AssetResponse response = asset_response(uri);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.body, "Not Found");
    }
}

}  // namespace
}  // namespace orv::webview2
