#pragma once
// What the WebKitGTK shell keeps about its one window labelled "main".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "shell/command_lanes.hpp"
#include "shell/event_queue.hpp"

namespace orv::gtk {

struct MainWindow {
    GtkWindow* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    EventQueue* events = nullptr;
    std::unique_ptr<CommandLanes> commands;

    // The last primary-button press on the web view, for dragging the window.
    struct Press {
        guint button = 0;
        int rootX = 0, rootY = 0;
        guint32 time = 0;
        bool held = false;
    } press;

    // Test builds under automation: the answer every confirm question gets, instead of
    // a dialog that WebDriver could not see. Unset means "show the dialog".
    std::optional<bool> presetConfirm;

    // Asks the window to close as its frame button would (main thread).
    void request_close();
};

// Connects the page's message handler to the window and the command runner.
void connect_bridge(MainWindow& main, WebKitUserContentManager* content);

}  // namespace orv::gtk
