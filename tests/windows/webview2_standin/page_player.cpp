/*
 * Plays a page without a browser: it asks the program for the document and scripts, posts messages
 * as the page would, and looks for the answers in the text of the scripts the program evaluates.
 * play_page queues load_page, which makes the requests at once and queues each message as a step
 * of its own. The program's replies come back through page_evaluated, which gathers them in the
 * file's shared variables. When the awaited replies and the event are in, it posts the closing
 * call, once. The shared variables have no lock, so this must all stay on the environment's
 * thread.
 */
#include "page_player.hpp"

#include <set>

#include "standin_log.hpp"

namespace orv::standin {
namespace {

// The id is what ties a reply to its call, so ids must differ. args is JSON text.
struct Call {
    int id;
    const char* command;
    const char* args;
};

// The calls, as hostBridge.invoke posts them: one the page makes on every start, one
// the table does not know, one with an argument of the wrong type, and an install
// from an address that is not http or https, which ends in an install_failed event.
const Call kCalls[] = {
    {1, "get_available_disks", "{}"},
    {2, "no_such_command", "{}"},
    {3, "launch_game", R"({"path":5})"},
    {4, "install_game",
     R"({"gameId":7,"downloadUrl":"ftp://127.0.0.1/game.zip","installPath":"C:\\orv-standin-game","createShortcut":false,"gameTitle":"Проба"})"},
};
// Not in kCalls, so page_evaluated does not wait for a reply to it.
constexpr int kCloseCall = 5;

std::set<int> answered;
bool eventSeen = false;
bool closing = false;

// args is pasted in unquoted and must already be valid JSON. Call 2 becomes
// {"kind":"invoke","id":2,"command":"no_such_command","args":{}}.
std::string invoke_message(int id, const char* command, const char* args) {
    return std::string(R"({"kind":"invoke","id":)") + std::to_string(id) + R"(,"command":")" + command +
           R"(","args":)" + args + "}";
}

std::wstring origin_of(const std::wstring& uri) {
    const auto scheme = uri.find(L"://");
    if (scheme == std::wstring::npos) return uri;
    // The search starts past the three characters of "://", so the slash found is the one that
    // begins the path.
    const auto path = uri.find(L'/', scheme + 3);
    return path == std::wstring::npos ? uri : uri.substr(0, path);
}

// The address of `src` in the document at `uri`.
std::wstring resolve(const std::wstring& uri, const std::wstring& src) {
    if (src.find(L"://") != std::wstring::npos) return src;
    if (src.starts_with(L"/")) return origin_of(uri) + src;
    // Replaces the last segment: a document at /x/index.html that names app.js gives /x/app.js.
    return uri.substr(0, uri.rfind(L'/') + 1) + src;
}

// The src of the document's first <script src="...">, or nothing.
std::string first_script_source(const std::string& html) {
    // Matched literally, so a script tag with another attribute before src is passed over.
    const std::string opening = "<script src=\"";
    const auto at = html.find(opening);
    if (at == std::string::npos) return {};
    const auto start = at + opening.size();
    const auto end = html.find('"', start);
    return end == std::string::npos ? std::string() : html.substr(start, end - start);
}

std::string header_value(const std::wstring& headers, const std::wstring& name) {
    const std::wstring prefix = name + L": ";
    for (std::size_t at = 0; at < headers.size();) {
        auto end = headers.find(L"\r\n", at);
        if (end == std::wstring::npos) end = headers.size();
        const std::wstring line = headers.substr(at, end - at);
        if (line.starts_with(prefix)) return utf8(line.substr(prefix.size()));
        // Skips the line break. After the last line this goes past the end, which stops the loop.
        at = end + 2;
    }
    return {};
}

Served serve(View& view, const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, const std::string& name) {
    const Served served = view.request(uri, context);
    const std::string what = "request: " + utf8(uri) + " ";
    if (!served.filtered) record(what + "not covered by a filter of the program's");
    else if (!served.answered) record(what + "not answered");
    else
        record(what + "status=" + std::to_string(served.status) + " reason=" + utf8(served.reason) +
               " type=" + header_value(served.headers, L"Content-Type") + " bytes=" +
               std::to_string(served.body.size()) + " saved=" + keep_beside_record(name, served.body));
    return served;
}

// The step holds its own reference to the view and its own copy of the message, so both outlive
// the caller.
void post_from_page(const ComPtr<View>& view, const std::string& message) {
    post([view, message] {
        record("page: post " + message);
        view->post_from_page(wide(message));
    });
}

void load_page(const ComPtr<View>& view, const std::wstring& uri) {
    view->start_navigation(uri);
    const Served document = serve(*view.Get(), uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "document");
    // An unanswered document has an empty body, so it ends up as "names no script" too.
    const std::string script = first_script_source(document.body);
    if (script.empty()) record("page: the document names no script");
    else serve(*view.Get(), resolve(uri, wide(script)), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, "script");
    serve(*view.Get(), origin_of(uri) + L"/no-such-file.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, "unknown");

    // The document has loaded: the bridge script says so, then the page calls.
    post_from_page(view, R"({"kind":"ready"})");
    // Steps run in the order they were posted, so "ready" reaches the program before the first
    // call.
    for (const Call& call : kCalls) post_from_page(view, invoke_message(call.id, call.command, call.args));
}

}  // namespace

void play_page(ComPtr<View> view, std::wstring uri) {
    post([view, uri] { load_page(view, uri); });
}

void page_evaluated(View& view, const std::wstring& script) {
    const std::string text = utf8(script);
    const std::string reply = "__orvHostReply(";
    const auto at = text.rfind(reply);
    // atoi stops at the first character that is not a digit, so "__orvHostReply(3," yields 3. Text
    // without a number yields 0, which is no call's id.
    if (at != std::string::npos) answered.insert(std::atoi(text.c_str() + at + reply.size()));
    if (text.find("__orvDeliverHostEvents(") != std::string::npos &&
        text.find("[\"install_failed\",") != std::string::npos)
        eventSeen = true;

    // Runs for each evaluated script, so replies and the event may come in either order. closing
    // keeps the last step from happening twice.
    if (closing || !eventSeen) return;
    for (const Call& call : kCalls)
        if (!answered.contains(call.id)) return;
    closing = true;
    RECT client{};
    GetClientRect(view.parent, &client);
    record(std::string("page: every call answered and the event in; window visible=") +
           (IsWindowVisible(view.parent) ? "1" : "0") + " client=" + std::to_string(client.right - client.left) + "x" +
           std::to_string(client.bottom - client.top));
    // Posted rather than called, because the program is still inside ExecuteScript at this point.
    post_from_page(ComPtr<View>(&view), invoke_message(kCloseCall, "close_window", "{}"));
}

}  // namespace orv::standin
