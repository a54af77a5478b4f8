#pragma once
// The desktop web-view shell: one window labelled "main" showing the compiled-in
// page, the command bridge and the page events. Implemented per web engine
// (webkitgtk/).
#include <functional>
#include <stdexcept>

#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "shell/event_queue.hpp"

namespace orv {

// The shell could not start (no display, web view unavailable).
class ShellStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ShellOptions {
    const CommandTable& commands;
    // The commands' state; the shell sets its window.
    CommandContext& context;
    // The page events of `context`.
    EventQueue& events;
    // Runs once on the main thread after the window has been created and the page
    // has started loading.
    std::function<void()> setup;
    // Test builds: let WebKitWebDriver drive the window.
    bool automation = false;
};

// Creates the window and runs the event loop until the window has been closed.
// Throws ShellStartError when the shell cannot start.
void run_shell(ShellOptions& options);

}  // namespace orv
