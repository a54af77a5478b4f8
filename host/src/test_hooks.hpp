#pragma once
// Seams for the launcher's own tests, compiled in only with ORV_TEST_HOOKS (the test
// build); in other builds every function here answers "off" and does nothing.
//
// --automation             WebKitWebDriver starts the launcher with it: the window
//                          lets the driver in.
// ORV_TEST_SERVER_URL=URL  the page uses the backend at URL instead of the compiled-in
//                          one: server_link.js, which holds the address, is changed as
//                          it is served.
// preset_confirm {answer}  a command: every later native yes/no question answers
//                          `answer` at once (no boolean: ask again), since WebDriver
//                          cannot see native dialogs.
// A test build also keeps the web inspector and the page's context menu, and its
// bridge script carries the page tests' helpers.
#include <optional>
#include <string>
#include <string_view>

namespace orv::test_hooks {

// Whether this is a test build.
bool enabled();

// Whether the command line asks for a window that WebDriver may drive.
bool automation_requested(int argc, char** argv);

// preset_confirm's answer for every later question (nothing: ask the player), and
// the answer preset last.
void preset_confirm(std::optional<bool> answer);
std::optional<bool> preset_confirm_answer();

// Changes a compiled-in page file as it is served; `path` is the request's path.
void adjust_page_file(std::string_view path, std::string& body);

}  // namespace orv::test_hooks
