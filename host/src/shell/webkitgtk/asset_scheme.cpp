/*
 * Answers the page's requests for the custom scheme from the compiled-in files. Each request goes
 * through serve, which looks the path up and hands either the file or a plain 404 to finish.
 */
#include "shell/webkitgtk/asset_scheme.hpp"

#include <string>

#include "shell/compiled_assets.hpp"
#include "test_hooks.hpp"

namespace orv::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, const char* mime,
            std::string body) {
    // The bytes object wraps this string without copying it, so the string lives on the heap and
    // is deleted when the last reference to the bytes goes. The stream holds such a reference,
    // which keeps the body alive after finish returns.
    auto* holder = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); },
                                               holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, mime);
    // The page is its own origin; let it read its files from fetch() as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // The response takes ownership of the headers, which is why they are not released below with
    // the other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (auto asset = find_asset(path ? path : "/")) {
        // Must come before finish, which takes the response length from the body it is given.
        test_hooks::adjust_page_file(path ? path : "/", asset->body);
        std::string mime = asset->mime;
        finish(request, 200, "OK", mime.c_str(), std::move(asset->body));
    } else {
        finish(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found");
    }
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kAssetScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Lets WebKit accept CORS requests to this scheme; the allow-origin header in each response
    // then grants them.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace orv::gtk
