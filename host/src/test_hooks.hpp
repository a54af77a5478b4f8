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
// ORV_TEST_DIALOGS=FILE     the WebView2 engine's native dialogs (the yes/no question
//                          and the start-up dialog about the web view's runtime) are
//                          not shown: their text is appended to FILE, one line
//                          "dialog: <text>" each (line breaks as \n), and each is
//                          answered "yes" when ORV_TEST_DIALOG_ANSWER is "yes", else "no".
//                          Web addresses the engine would open in the browser are
//                          recorded there too, "open: <url>", and not opened.
// ORV_TEST_KILL_SWAP_AT=N  an update's swap of staged files (update/staging.hpp) ends
//                          the process at once, as a kill would, just before its
//                          rename number N (from 0).
// ORV_TEST_HOLD_RUN_END=STEP:FILE  an install run that reaches STEP of its end (see
//                          RunEndStep) writes STEP into FILE and stops there for good,
//                          so that a test may kill the launcher at that moment.
// set_run_end_hook, set_deferred_flush_hook  (host tests) called at each step of a
//                          run's end, and before each flush the host leaves for later.
// A test build also keeps the web inspector and the page's context menu, and its
// bridge script carries the page tests' helpers.
#include <cstddef>
#include <functional>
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

// With ORV_TEST_DIALOGS set: records `text` and gives the preset answer instead of
// showing a native dialog. Nothing otherwise (and always in other builds).
std::optional<bool> answer_native_dialog(const std::string& text);
// With ORV_TEST_DIALOGS set: records `url` instead of opening it and returns true.
bool record_opened_url(const std::string& url);

// With ORV_TEST_KILL_SWAP_AT=N: ends the process without any clean-up when `rename`
// is N. Nothing otherwise (and always in other builds).
void before_swap_rename(std::size_t rename);

// Changes a compiled-in page file as it is served; `path` is the request's path.
void adjust_page_file(std::string_view path, std::string& body);

// The steps of a finished install run's end, in order.
enum class RunEndStep {
    Unpacked,      // the game is in place; its record is not kept yet, the run is queued
    RecordKept,    // the record is in games.json; the run is still in the queue file
    QueueWritten,  // the queue file no longer holds the run; "done" is not sent yet
    DoneSent,      // "done" is sent; the files' flushes to the disk are still to come
};
// "unpacked", "record_kept", "queue_written", "done_sent".
const char* run_end_step_name(RunEndStep step);
// Called by the run's thread at each step.
void run_end_reached(RunEndStep step);
void set_run_end_hook(std::function<void(RunEndStep)> hook);

// Called on the thread that is about to put on the disk a file written earlier
// without waiting for the disk (the download queue, games.json after an install).
void deferred_flush_starts();
void set_deferred_flush_hook(std::function<void()> hook);

}  // namespace orv::test_hooks
