#pragma once
// The runtime's objects as the stand-in plays them: the environment, the controller,
// the web view with its settings, and the requests, responses and event arguments it
// hands to the program's handlers. Every interface method is there (the generated
// NotImplemented* bases answer E_NOTIMPL); those the program uses record what they are
// asked and act as the runtime would. All of them belong to the thread that created
// the environment, as the runtime's do; a call from another thread is recorded and
// refused with RPC_E_WRONG_THREAD.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "not_implemented.h"

namespace orv::standin {

using Microsoft::WRL::ComPtr;

// Runs `step` later on the environment's thread, from the program's message loop, as
// the runtime runs its callbacks.
void post(std::function<void()> step);

// The thread the environment was created on; false (and a record naming `method`) on
// any other.
bool on_owner_thread(const char* method);
void set_owner_thread();

// IUnknown for one interface, reference-counted.
template <class Base, class Interface>
class ComObject : public Base {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
    ComPtr<T> object;
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}

// A copy of `text` the caller frees with CoTaskMemFree.
LPWSTR task_string(const std::wstring& text);

class Response final
    : public ComObject<NotImplementedICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
    // The headers as the program wrote them ("Name: value" lines).
    const std::wstring& header_text() const { return headers_; }

private:
    ComPtr<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

class Environment final : public ComObject<NotImplementedICoreWebView2Environment, ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override;
};

class View;

class Controller final : public ComObject<NotImplementedICoreWebView2Controller, ICoreWebView2Controller> {
public:
    Controller(HWND parent, ComPtr<View> view) : parent_(parent), view_(std::move(view)) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;

private:
    HWND parent_;
    ComPtr<View> view_;
    RECT bounds_{};
    BOOL visible_ = FALSE;
    bool closed_ = false;
};

class Settings final : public ComObject<NotImplementedICoreWebView2Settings, ICoreWebView2Settings> {
public:
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override;
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override;
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) override;
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override;
};

// What the program answered a request with.
struct Served {
    bool filtered = false;   // a filter of the program's covered the address
    bool answered = false;   // a handler put a response
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    std::string body;
};

class View final : public ComObject<NotImplementedICoreWebView2, ICoreWebView2> {
public:
    explicit View(ComPtr<Environment> environment) : environment_(std::move(environment)) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;

    // What the runtime does for the page (environment's thread).
    void start_navigation(const std::wstring& uri);
    Served request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    void post_from_page(const std::wstring& message);

    HWND parent = nullptr;

private:
    ComPtr<Environment> environment_;
    ComPtr<Settings> settings_ = make<Settings>();
    std::wstring source_ = L"about:blank";
    std::vector<std::wstring> filters_;
    std::vector<ComPtr<ICoreWebView2NavigationStartingEventHandler>> navigationStarting_;
    std::vector<ComPtr<ICoreWebView2WebMessageReceivedEventHandler>> messageReceived_;
    std::vector<ComPtr<ICoreWebView2WindowCloseRequestedEventHandler>> closeRequested_;
    std::vector<ComPtr<ICoreWebView2WebResourceRequestedEventHandler>> resourceRequested_;
    std::int64_t nextToken_ = 1;
};

}  // namespace orv::standin
