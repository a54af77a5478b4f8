#pragma once
// What the window commands (close_window, confirm, open_external, drag_window) may ask
// of the window, and whether the player has it in front (desktop notices are shown
// only when not). The shell's engine provides it; there is none without a window
// (tests), and then those commands do nothing.
#include <functional>
#include <optional>
#include <string>

namespace orv {

class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Asks the main window to close as its frame button would.
    virtual void close() = 0;
    // Shows the native yes/no question; `answered` runs once on the main thread, with
    // false when the window goes away first.
    virtual void ask_yes_no(const std::string& question, std::function<void(bool)> answered) = 0;
    // Opens a web address with the system's handler; the error text on failure.
    virtual std::optional<std::string> open_url(const std::string& url) = 0;
    // Moves the window with the pointer, from the press that is still held.
    virtual void start_drag() = 0;
    // Whether the window has the keyboard focus (it is the desktop's active window).
    // May be asked from any thread.
    virtual bool has_focus() const = 0;
};

}  // namespace orv
