#pragma once
// The WebKitGTK engine: the one window labelled "main", its web view, and what the
// engine-neutral bridge asks of them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "shell/bridge_host.hpp"
#include "shell/engine.hpp"

namespace orv::gtk {

inline constexpr const char* kMessageHandler = "orvHost";

class MainWindow : public Engine {
public:
    GtkWindow* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    std::unique_ptr<BridgeHost> bridge;

    // The last primary-button press on the web view, for dragging the window.
    struct Press {
        guint button = 0;
        int rootX = 0, rootY = 0;
        guint32 time = 0;
        bool held = false;
    } press;

    // The window's "is-active", kept by its notify signal on the main thread.
    std::atomic<bool> active{false};

    // Engine
    std::string post_message_script() const override;
    void evaluate_script(const std::string& script) override;
    void run_on_main(std::function<void()> work) override;
    void close() override;
    void ask_yes_no(const std::string& question, std::function<void(bool)> answered) override;
    std::optional<std::string> open_url(const std::string& url) override;
    void start_drag() override;
    bool has_focus() const override { return active.load(); }
};

// Passes the page's messages on to the bridge and adds the bridge script to every page.
void connect_bridge(MainWindow& main, WebKitUserContentManager* content, bool testHooks);

}  // namespace orv::gtk
