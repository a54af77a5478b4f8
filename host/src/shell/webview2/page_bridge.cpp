#include "shell/webview2/page_bridge.hpp"

#include "shell/webview2/com_handler.hpp"

namespace orv::webview2 {

HRESULT connect_bridge(MainWindow& main, ICoreWebView2* view, bool testHooks) {
    // Before any page script runs; the script itself returns at once in frames.
    const std::wstring script = platform::win::widen(main.bridge->page_script(testHooks));
    HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
    if (FAILED(hr)) return hr;

    EventRegistrationToken token{};
    hr = view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [&main](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                LPWSTR text = nullptr;
                // Fails for anything but a string, which the bridge never posts.
                if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
                const std::string message = platform::win::narrow(text);
                CoTaskMemFree(text);
                main.bridge->on_message(message);
                return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return hr;

    // A new document holds events until it has loaded and defined its listeners.
    hr = view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [&main](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
                main.bridge->on_page_loading();
                return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return hr;

    // window.close() from the page closes the window like its frame button.
    return view->add_WindowCloseRequested(make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                                              [&main](ICoreWebView2*, IUnknown*) {
                                                  main.close();
                                                  return S_OK;
                                              })
                                              .Get(),
                                          &token);
}

}  // namespace orv::webview2
