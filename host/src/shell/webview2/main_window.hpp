#pragma once
// The WebView2 engine: the one main window, its web view, and what the engine-neutral
// bridge asks of them.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "shell/bridge_host.hpp"
#include "shell/engine.hpp"
#include "shell/webview2/sdk.hpp"

namespace orv::webview2 {

// The page's fixed origin: served from memory (asset_requests.hpp). `.invalid` never
// resolves to a real host, and https makes the page a secure origin.
inline constexpr const wchar_t* kPageOrigin = L"https://app.orv.invalid";
inline constexpr const wchar_t* kStartUri = L"https://app.orv.invalid/index.html";

class MainWindow : public Engine {
public:
    // Registers the window class and creates the window, hidden, centred on the work
    // area with a 960 x 640 client area in the monitor's scale. Throws ShellStartError.
    MainWindow();
    ~MainWindow() override;

    HWND hwnd() const { return hwnd_; }
    // Shows the window and brings it to the front.
    void show();
    // Takes the web view once it exists and fits it to the client area.
    void attach(ComPtr<ICoreWebView2Controller> controller);
    ICoreWebView2* view() const { return view_.Get(); }

    std::unique_ptr<BridgeHost> bridge;

    // Engine
    std::string post_message_script() const override;
    void evaluate_script(const std::string& script) override;
    void run_on_main(std::function<void()> work) override;
    void close() override;
    void ask_yes_no(const std::string& question, std::function<void(bool)> answered) override;
    std::optional<std::string> open_url(const std::string& url) override;
    void start_drag() override;
    bool has_focus() const override { return active_.load(); }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void fit_view();

    HWND hwnd_ = nullptr;  // null once destroyed
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    std::atomic<bool> active_{false};
};

}  // namespace orv::webview2
