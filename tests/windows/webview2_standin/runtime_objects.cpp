/*
 * Acts as the WebView2 runtime towards the program: it hands out COM objects, records what is
 * asked of them and calls the program's handlers back. The first environment request fixes the
 * owner thread and creates a hidden window whose messages carry queued steps, so callbacks arrive
 * only while that thread runs its message loop. The environment makes a controller with a view.
 * The program registers handlers and filters on the view, then navigates. From there the page
 * player drives the view, whose methods wrap each event in an argument object, invoke the handlers
 * and read back what they stored.
 */
#include "runtime_objects.hpp"

#include <memory>

#include "page_player.hpp"
#include "standin_log.hpp"

namespace orv::standin {
namespace {

constexpr const wchar_t* kStepWindowClass = L"OrvWebView2StandInSteps";
// Carries a pointer to a heap-allocated function in lparam. Only post() may send it, since
// step_procedure runs and deletes whatever it receives.
constexpr UINT kStepMessage = WM_APP + 7;
// Zero until set_owner_thread runs. No thread has the id 0, so until then on_owner_thread refuses
// every caller.
DWORD ownerThread = 0;
HWND stepWindow = nullptr;

LRESULT CALLBACK step_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kStepMessage) return DefWindowProcW(hwnd, message, wparam, lparam);
    // Takes ownership before the call, so the step and all it captured are released once it has
    // run.
    std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(lparam));
    (*step)();
    return 0;
}

// Writes the four edges, not a size: left, top, right, bottom.
std::string rect_text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Reads from the stream's current position and does not rewind, so bytes already consumed are not
// returned again.
std::string read_all(IStream* stream) {
    std::string bytes;
    if (!stream) return bytes;
    char buffer[65536];
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
        // Appended before the result is checked, because a stream may deliver its last bytes
        // together with S_FALSE.
        bytes.append(buffer, got);
        if (FAILED(hr) || hr == S_FALSE || got == 0) return bytes;
    }
}

bool covered(const std::vector<std::wstring>& filters, const std::wstring& uri) {
    for (const auto& filter : filters) {
        // Only a star at the end acts as a wildcard: the filter without it must then begin the
        // address. A filter with no star at the end must equal the whole address.
        if (filter.ends_with(L"*") ? uri.starts_with(filter.substr(0, filter.size() - 1)) : uri == filter)
            return true;
    }
    return false;
}

// The request a handler sees. It knows only its address and always reports GET as its method.
class Request final
    : public ComObject<NotImplementedICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (!on_owner_thread("WebResourceRequest::get_Uri")) return RPC_E_WRONG_THREAD;
        if (!uri) return E_POINTER;
        *uri = task_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        if (!method) return E_POINTER;
        *method = task_string(L"GET");
        return S_OK;
    }

private:
    std::wstring uri_;
};

// Carries one request to the program's handlers and brings the response back. View::request passes
// the same object to each handler in turn, then reads response() from it.
class RequestArgs final : public ComObject<NotImplementedICoreWebView2WebResourceRequestedEventArgs,
                                           ICoreWebView2WebResourceRequestedEventArgs> {
public:
    RequestArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : request_(make<Request>(std::move(uri))), context_(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        if (!on_owner_thread("WebResourceRequestedEventArgs::get_Request")) return RPC_E_WRONG_THREAD;
        if (!request) return E_POINTER;
        return request_.CopyTo(request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        if (!response) return E_POINTER;
        return response_.CopyTo(response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        if (!on_owner_thread("WebResourceRequestedEventArgs::put_Response")) return RPC_E_WRONG_THREAD;
        // The ComPtr takes its own reference, so the handler may release its pointer afterwards. A
        // later handler that puts a response replaces this one.
        response_ = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (!context) return E_POINTER;
        *context = context_;
        return S_OK;
    }
    // The response, when it is one the environment made.
    Response* response() const { return static_cast<Response*>(response_.Get()); }

private:
    ComPtr<Request> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// One message from the page, with the address it came from. Both strings are copies, and each
// getter hands out a fresh one for the caller to free.
class MessageArgs final : public ComObject<NotImplementedICoreWebView2WebMessageReceivedEventArgs,
                                           ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring message) : source_(std::move(source)), message_(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        if (!source) return E_POINTER;
        *source = task_string(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
        if (!on_owner_thread("WebMessageReceivedEventArgs::TryGetWebMessageAsString")) return RPC_E_WRONG_THREAD;
        if (!message) return E_POINTER;
        *message = task_string(message_);
        return S_OK;
    }

private:
    std::wstring source_;
    std::wstring message_;
};

// Describes one navigation to the handlers. cancel_ is the only part they can change, and
// start_navigation reads it after the last of them has run.
class NavigationArgs final : public ComObject<NotImplementedICoreWebView2NavigationStartingEventArgs,
                                              ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationArgs(std::wstring uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (!uri) return E_POINTER;
        *uri = task_string(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return no(value); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return no(value); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (!cancel) return E_POINTER;
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    bool cancelled() const { return cancel_; }

private:
    // Both questions get FALSE, since navigations here start from the program's own Navigate, not
    // from a click or a redirect.
    static HRESULT no(BOOL* value) {
        if (!value) return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    std::wstring uri_;
    UINT64 id_;
    BOOL cancel_ = FALSE;
};

}  // namespace

void set_owner_thread() {
    // The first caller decides the thread. Later environments reuse it and its window.
    if (ownerThread) return;
    ownerThread = GetCurrentThreadId();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = step_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kStepWindowClass;
    RegisterClassExW(&wc);
    // A message-only window, never shown. Windows delivers a window's messages on the thread that
    // created it, which is what brings the steps to the owner thread.
    stepWindow = CreateWindowExW(0, kStepWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!stepWindow) record("stand-in: no window for its steps, error " + std::to_string(GetLastError()));
}

bool on_owner_thread(const char* method) {
    if (GetCurrentThreadId() == ownerThread) return true;
    // The record names the method, so a refused call can be traced even if the program ignores the
    // error code.
    record(std::string("wrong thread: ") + method);
    return false;
}

void post(std::function<void()> step) {
    // Moved to the heap because the step must outlive this call. Once PostMessageW succeeds,
    // step_procedure owns it; if posting fails, it is deleted here and never runs.
    auto* owned = new std::function<void()>(std::move(step));
    if (!stepWindow || !PostMessageW(stepWindow, kStepMessage, 0, reinterpret_cast<LPARAM>(owned))) {
        record("stand-in: a step could not be posted");
        delete owned;
    }
}

LPWSTR task_string(const std::wstring& text) {
    // One extra character holds the terminator, so "GET" takes four. If the allocation fails the
    // result is null, and the getters pass that on.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) wcscpy(copy, text.c_str());
    return copy;
}

// Response

HRESULT Response::get_Content(IStream** content) {
    if (!content) return E_POINTER;
    // CopyTo adds a reference for the caller. It hands out the same stream each time, not a copy,
    // so the read position is shared.
    return content_.CopyTo(content);
}

HRESULT Response::get_StatusCode(int* status) {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
}

HRESULT Response::get_ReasonPhrase(LPWSTR* reason) {
    if (!reason) return E_POINTER;
    *reason = task_string(reason_);
    return S_OK;
}

// Environment

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    // Answers in two stages: the return value says only that the request was accepted, and the
    // controller reaches the handler in a later step.
    if (!on_owner_thread("Environment::CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
    if (!handler) return E_POINTER;
    wchar_t className[256] = L"";
    wchar_t title[256] = L"";
    GetClassNameW(parent, className, 256);
    GetWindowTextW(parent, title, 256);
    RECT client{};
    GetClientRect(parent, &client);
    // The record describes the window as it is now, before the program has the controller.
    // resizable and maximizable come from its style bits, and top-level is 1 when GetParent finds
    // nothing.
    const LONG_PTR style = GetWindowLongPtrW(parent, GWL_STYLE);
    record("controller: parent class=" + utf8(className) + " title=" + utf8(title) +
           " client=" + std::to_string(client.right - client.left) + "x" + std::to_string(client.bottom - client.top) +
           " dpi=" + std::to_string(GetDpiForWindow(parent)) + " top-level=" + (GetParent(parent) ? "0" : "1") +
           " resizable=" + ((style & WS_THICKFRAME) ? "1" : "0") +
           " maximizable=" + ((style & WS_MAXIMIZEBOX) ? "1" : "0"));
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    // The view holds a reference to the environment and the controller holds one to the view, so a
    // program that keeps the controller keeps all three alive.
    ComPtr<View> view = make<View>(ComPtr<Environment>(this));
    // page_evaluated later reads this window's visibility and size, so it must be set before the
    // page is played.
    view->parent = parent;
    ComPtr<Controller> controller = make<Controller>(parent, view);
    post([done, controller] { done->Invoke(S_OK, controller.Get()); });
    return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
    if (!on_owner_thread("Environment::CreateWebResourceResponse")) return RPC_E_WRONG_THREAD;
    // make() returns an object with one reference, and Detach below passes that reference to the
    // caller. A null reason or headers becomes an empty string, because std::wstring cannot be
    // built from null.
    if (!response) return E_POINTER;
    *response = make<Response>(content, status, reason ? reason : L"", headers ? headers : L"").Detach();
    return S_OK;
}

// Controller

HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
    if (!on_owner_thread("Controller::get_CoreWebView2")) return RPC_E_WRONG_THREAD;
    if (!view) return E_POINTER;
    // After Close no new pointer to the view is given out. Pointers the program already holds stay
    // valid through their own references.
    if (closed_) return E_UNEXPECTED;
    return view_.CopyTo(view);
}

HRESULT Controller::put_Bounds(RECT bounds) {
    if (!on_owner_thread("Controller::put_Bounds")) return RPC_E_WRONG_THREAD;
    // Only stored and recorded. No window is moved, and get_Bounds returns the same rectangle.
    bounds_ = bounds;
    record("controller: bounds " + rect_text(bounds));
    return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
    if (!on_owner_thread("Controller::put_IsVisible")) return RPC_E_WRONG_THREAD;
    visible_ = visible;
    record(std::string("controller: visible ") + (visible ? "1" : "0"));
    return S_OK;
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
    if (!visible) return E_POINTER;
    *visible = visible_;
    return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) {
    if (!on_owner_thread("Controller::MoveFocus")) return RPC_E_WRONG_THREAD;
    return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
    if (!on_owner_thread("Controller::NotifyParentWindowPositionChanged")) return RPC_E_WRONG_THREAD;
    return S_OK;
}

HRESULT Controller::Close() {
    if (!on_owner_thread("Controller::Close")) return RPC_E_WRONG_THREAD;
    // A second Close succeeds too but leaves no second record.
    if (!closed_) record("controller: closed");
    closed_ = true;
    return S_OK;
}

// Settings: the program's choices are recorded.

HRESULT Settings::put_AreDevToolsEnabled(BOOL enabled) {
    record(std::string("settings: AreDevToolsEnabled=") + (enabled ? "1" : "0"));
    return S_OK;
}

HRESULT Settings::put_AreDefaultContextMenusEnabled(BOOL enabled) {
    record(std::string("settings: AreDefaultContextMenusEnabled=") + (enabled ? "1" : "0"));
    return S_OK;
}

HRESULT Settings::put_IsStatusBarEnabled(BOOL enabled) {
    record(std::string("settings: IsStatusBarEnabled=") + (enabled ? "1" : "0"));
    return S_OK;
}

HRESULT Settings::put_IsZoomControlEnabled(BOOL enabled) {
    record(std::string("settings: IsZoomControlEnabled=") + (enabled ? "1" : "0"));
    return S_OK;
}

// View

HRESULT View::get_Settings(ICoreWebView2Settings** settings) {
    if (!on_owner_thread("View::get_Settings")) return RPC_E_WRONG_THREAD;
    if (!settings) return E_POINTER;
    // Returns the one settings object of this view, not a new one per call.
    return settings_.CopyTo(settings);
}

HRESULT View::get_Source(LPWSTR* uri) {
    if (!uri) return E_POINTER;
    *uri = task_string(source_);
    return S_OK;
}

HRESULT View::Navigate(LPCWSTR uri) {
    if (!on_owner_thread("View::Navigate")) return RPC_E_WRONG_THREAD;
    if (!uri) return E_INVALIDARG;
    record("view: navigate " + utf8(uri));
    // Only queues the page, so Navigate returns before any handler is called. The address is
    // copied into a std::wstring, and the caller's buffer is not needed afterwards.
    play_page(ComPtr<View>(this), uri);
    return S_OK;
}

// The whole body of an add_ method, so nothing can follow it there. It relies on parameters named
// handler and token. The four lists share one counter, so no two registrations on a view get the
// same token; the first is 1.
#define ORV_STANDIN_ADD_HANDLER(method, list)                                       \
    if (!on_owner_thread("View::" #method)) return RPC_E_WRONG_THREAD;              \
    if (!handler || !token) return E_POINTER;                                       \
    list.emplace_back(handler);                                                     \
    token->value = nextToken_++;                                                    \
    record("view: " #method);                                                       \
    return S_OK

HRESULT View::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                     EventRegistrationToken* token) {
    ORV_STANDIN_ADD_HANDLER(add_NavigationStarting, navigationStarting_);
}

HRESULT View::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                     EventRegistrationToken* token) {
    ORV_STANDIN_ADD_HANDLER(add_WebMessageReceived, messageReceived_);
}

HRESULT View::add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                       EventRegistrationToken* token) {
    ORV_STANDIN_ADD_HANDLER(add_WindowCloseRequested, closeRequested_);
}

HRESULT View::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                       EventRegistrationToken* token) {
    ORV_STANDIN_ADD_HANDLER(add_WebResourceRequested, resourceRequested_);
}

#undef ORV_STANDIN_ADD_HANDLER

HRESULT View::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (!on_owner_thread("View::AddWebResourceRequestedFilter")) return RPC_E_WRONG_THREAD;
    if (!uri) return E_INVALIDARG;
    // Only the address is kept. The context goes into the record and plays no part in matching, so
    // a filter covers every kind of resource.
    filters_.emplace_back(uri);
    record("view: filter " + utf8(uri) + " context=" +
           (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? std::string("all") : std::to_string(context)));
    return S_OK;
}

HRESULT View::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (!on_owner_thread("View::AddScriptToExecuteOnDocumentCreated")) return RPC_E_WRONG_THREAD;
    if (!script) return E_INVALIDARG;
    const std::string text = utf8(script);
    // The script is saved and its size in UTF-8 bytes recorded, but it is not run.
    record("view: document script of " + std::to_string(text.size()) + " bytes, saved as " +
           keep_beside_record("document-script.js", text));
    if (handler) {
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
        // The id passed back is "1" whatever the script, so it cannot tell two scripts apart.
        post([done] { done->Invoke(S_OK, L"1"); });
    }
    return S_OK;
}

HRESULT View::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (!on_owner_thread("View::ExecuteScript")) return RPC_E_WRONG_THREAD;
    if (!script) return E_INVALIDARG;
    record("script: " + utf8(script));
    // No script engine runs here: the page player searches the text for replies and events. This
    // happens before the completion handler is queued.
    page_evaluated(*this, script);
    if (handler) {
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
        // The result is the JSON text null, as for a script that yields no value.
        post([done] { done->Invoke(S_OK, L"null"); });
    }
    return S_OK;
}

HRESULT View::PostWebMessageAsJson(LPCWSTR json) {
    if (!on_owner_thread("View::PostWebMessageAsJson")) return RPC_E_WRONG_THREAD;
    record("view: message to the page as JSON " + utf8(json));
    return S_OK;
}

HRESULT View::PostWebMessageAsString(LPCWSTR text) {
    if (!on_owner_thread("View::PostWebMessageAsString")) return RPC_E_WRONG_THREAD;
    record("view: message to the page as text " + utf8(text));
    return S_OK;
}

void View::start_navigation(const std::wstring& uri) {
    // Static, so the numbers go on counting across views. The first navigation gets 1.
    static UINT64 navigation = 0;
    auto args = make<NavigationArgs>(uri, ++navigation);
    for (const auto& handler : navigationStarting_) handler->Invoke(this, args.Get());
    if (args->cancelled()) record("navigation: cancelled by the program");
    // Set after the handlers have run, so one that calls get_Source still sees the previous
    // address, at first "about:blank". From here on, page messages carry the new one.
    source_ = uri;
}

Served View::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    Served served;
    served.filtered = covered(filters_, uri);
    // Without a matching filter the handlers are not called at all, and the result keeps its
    // defaults.
    if (!served.filtered) return served;
    auto args = make<RequestArgs>(uri, context);
    for (const auto& handler : resourceRequested_) {
        const HRESULT hr = handler->Invoke(this, args.Get());
        // A failure is recorded and the next handler still gets its turn. A response put before
        // the failure still counts.
        if (FAILED(hr)) record("request: the handler failed with " + std::to_string(hr));
    }
    if (Response* response = args->response()) {
        served.answered = true;
        response->get_StatusCode(&served.status);
        LPWSTR reason = nullptr;
        if (SUCCEEDED(response->get_ReasonPhrase(&reason)) && reason) {
            served.reason = reason;
            // get_ReasonPhrase gave us our own copy, which must be freed once it is stored in
            // served.
            CoTaskMemFree(reason);
        }
        served.headers = response->header_text();
        ComPtr<IStream> content;
        // With no content stream read_all returns an empty body, while answered stays true.
        if (SUCCEEDED(response->get_Content(&content))) served.body = read_all(content.Get());
    }
    return served;
}

void View::post_from_page(const std::wstring& message) {
    // The source is the address of the latest navigation, so start_navigation must come before any
    // message.
    auto args = make<MessageArgs>(source_, message);
    for (const auto& handler : messageReceived_) handler->Invoke(this, args.Get());
}

}  // namespace orv::standin
