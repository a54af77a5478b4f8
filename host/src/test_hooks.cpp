/*
 * Lets tests steer and watch the program through environment variables, a preset answer and
 * callbacks when ORV_TEST_HOOKS is defined; otherwise the same functions do nothing or answer no.
 * Only the step names share one body in both builds. The variables are read anew at each call. One
 * mutex guards the preset answer and the dialog file, a second one the callbacks.
 */
#include "test_hooks.hpp"

#ifdef ORV_TEST_HOOKS
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#endif

namespace orv::test_hooks {

// ORV_TEST_HOLD_RUN_END is compared with these words and they are written to its file, so a
// changed word must change in the tests too.
const char* run_end_step_name(RunEndStep step) {
    switch (step) {
        case RunEndStep::Unpacked: return "unpacked";
        case RunEndStep::RecordKept: return "record_kept";
        case RunEndStep::QueueWritten: return "queue_written";
        case RunEndStep::DoneSent: return "done_sent";
    }
    return "";
}

#ifdef ORV_TEST_HOOKS

namespace {

std::mutex presetMutex;
std::optional<bool> presetAnswer;

}  // namespace

bool enabled() { return true; }

bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) return true;
    return false;
}

void preset_confirm(std::optional<bool> answer) {
    std::lock_guard lock(presetMutex);
    presetAnswer = answer;
}

std::optional<bool> preset_confirm_answer() {
    std::lock_guard lock(presetMutex);
    return presetAnswer;
}

namespace {

// Appends one line to the file ORV_TEST_DIALOGS names; false without one.
bool record_dialog_line(const std::string& prefix, const std::string& text) {
    const char* file = std::getenv("ORV_TEST_DIALOGS");
    if (!file || !*file) return false;
    std::string line = prefix;
    for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    // The preset's mutex also keeps lines from two threads from mixing in the file.
    std::lock_guard lock(presetMutex);
    std::ofstream(file, std::ios::app | std::ios::binary) << line << "\n";
    return true;
}

}  // namespace

// No value means no file was named; once one is, an unset answer counts as "no", as does "Yes"
// with a capital.
std::optional<bool> answer_native_dialog(const std::string& text) {
    if (!record_dialog_line("dialog: ", text)) return std::nullopt;
    const char* answer = std::getenv("ORV_TEST_DIALOG_ANSWER");
    return answer && std::strcmp(answer, "yes") == 0;
}

bool record_opened_url(const std::string& url) { return record_dialog_line("open: ", url); }

void before_swap_rename(std::size_t rename) {
    const char* at = std::getenv("ORV_TEST_KILL_SWAP_AT");
    // std::_Exit runs no destructors or exit handlers, so nothing gets tidied up on the way out.
    if (at && *at && std::strtoull(at, nullptr, 10) == rename) std::_Exit(86);
}

void adjust_page_file(std::string_view path, std::string& body) {
    const char* url = std::getenv("ORV_TEST_SERVER_URL");
    // The query is cut off before the comparison, so /server_link.js?v=2 matches too; without a
    // "?" substr keeps the whole path.
    if (!url || !*url || path.substr(0, path.find('?')) != "/server_link.js") return;
    const std::string compiled = std::string("'") + ORV_COMPILED_SERVER_URL + "'";
    const std::string wanted = std::string("'") + url + "'";
    // The search goes on behind the inserted text, so the loop ends even when both addresses are
    // equal.
    for (std::size_t pos = 0; (pos = body.find(compiled, pos)) != std::string::npos; pos += wanted.size())
        body.replace(pos, compiled.size(), wanted);
}

namespace {

std::mutex hookMutex;
std::function<void(RunEndStep)> runEndHook;
std::function<void()> flushHook;

}  // namespace

void run_end_reached(RunEndStep step) {
    std::function<void(RunEndStep)> hook;
    {
        // The hook is copied under the lock and called after it is released, so it may call
        // set_run_end_hook itself without a deadlock.
        std::lock_guard lock(hookMutex);
        hook = runEndHook;
    }
    if (hook) hook(step);
    const char* hold = std::getenv("ORV_TEST_HOLD_RUN_END");
    if (!hold) return;
    const std::string wanted(hold);
    // Splits at the first colon only: "unpacked:C:\out.txt" gives the step "unpacked" and the file
    // "C:\out.txt".
    const auto colon = wanted.find(':');
    if (colon == std::string::npos || wanted.substr(0, colon) != run_end_step_name(step)) return;
    // The temporary stream closes at the end of this statement, so the file is written before the
    // thread stops.
    std::ofstream(wanted.substr(colon + 1), std::ios::binary) << run_end_step_name(step);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until the test kills the launcher
}

void set_run_end_hook(std::function<void(RunEndStep)> hook) {
    std::lock_guard lock(hookMutex);
    runEndHook = std::move(hook);
}

void deferred_flush_starts() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = flushHook;
    }
    if (hook) hook();
}

void set_deferred_flush_hook(std::function<void()> hook) {
    std::lock_guard lock(hookMutex);
    flushHook = std::move(hook);
}

#else

// The empty answers below equal those of a test build with no variable or preset set.
void run_end_reached(RunEndStep) {}
void set_run_end_hook(std::function<void(RunEndStep)>) {}
void deferred_flush_starts() {}
void set_deferred_flush_hook(std::function<void()>) {}

bool enabled() { return false; }
bool automation_requested(int, char**) { return false; }
void preset_confirm(std::optional<bool>) {}
std::optional<bool> preset_confirm_answer() { return std::nullopt; }
std::optional<bool> answer_native_dialog(const std::string&) { return std::nullopt; }
bool record_opened_url(const std::string&) { return false; }
void before_swap_rename(std::size_t) {}
void adjust_page_file(std::string_view, std::string&) {}

#endif

}  // namespace orv::test_hooks
