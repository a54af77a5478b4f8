#pragma once
// Helpers shared by the host tests: a temporary folder, an event recorder, a command
// context without a window and a check of a step's outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth_state.hpp"
#include "base/outcome.hpp"
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "event_sink.hpp"

namespace orv::test {

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Records every emitted event; wait_for() blocks until a predicate over the list holds.
class RecordingEventSink : public EventSink {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };
    void emit(const std::string& event, nlohmann::json payload) override;
    std::vector<Event> events() const;
    // Waits up to `timeout` for pred(events) to be true; returns whether it became true.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// A window that records what the window commands asked of it. A yes/no question
// waits until the test answers it.
class FakeWindow : public WindowControl {
public:
    std::atomic<bool> focused{true};
    int closes = 0;
    int drags = 0;
    std::vector<std::string> questions;
    std::vector<std::string> opened;
    std::optional<std::string> openError;  // what open_url fails with, if set

    void close() override { ++closes; }
    void ask_yes_no(const std::string& question, std::function<void(bool)> answered) override {
        questions.push_back(question);
        pending_ = std::move(answered);
    }
    std::optional<std::string> open_url(const std::string& url) override {
        opened.push_back(url);
        return openError;
    }
    void start_drag() override { ++drags; }
    bool has_focus() const override { return focused.load(); }
    // Answers the last question asked.
    void answer(bool yes) { std::exchange(pending_, nullptr)(yes); }

private:
    std::function<void(bool)> pending_;
};

// The state the commands share, fresh for each test: session tokens in this process's
// memory only (unless given others), no install runs, games.json where the
// environment's data folder says.
struct CommandState {
    explicit CommandState(std::unique_ptr<SessionTokens> kept = nullptr)
        : tokens(kept ? std::move(kept) : std::make_unique<SessionTokens>(nullptr, nullptr)) {}
    std::unique_ptr<SessionTokens> tokens;
    GamesStore games;
    // A finished run keeps its record in `games`, as the launcher's do.
    install::InstallRuns installs{std::nullopt, {nullptr, nullptr, &games}};
    PendingProbes probes;

    CommandContext context(AuthState& auth, EventSink& events, WindowControl* window = nullptr) {
        return {auth, events, *tokens, installs, games, probes, window};
    }
};

// A command context with a fresh AuthState, a recording event sink, a fake window and
// fresh state (`kept`: the session tokens to use, e.g. the launcher's own). The state
// goes first: install runs it started end before the event sink goes.
struct TestContext {
    explicit TestContext(std::unique_ptr<SessionTokens> kept = nullptr) : state(std::move(kept)) {}
    AuthState auth;
    RecordingEventSink events;
    FakeWindow window;
    CommandState state;
    CommandContext ctx = state.context(auth, events, &window);
};

// Whether a step succeeded; a failure shows its text.
template <class T>
::testing::AssertionResult succeeded(const Outcome<T>& outcome) {
    if (outcome) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << outcome.failure_text();
}

// The text of a failed step; "" when it succeeded.
template <class T>
std::string failure_of(const Outcome<T>& outcome) {
    return outcome ? std::string() : outcome.failure_text();
}

// A file's whole content ("" when it cannot be read).
std::string read_bytes(const std::filesystem::path& file);
// Writes `content` as the whole file, creating missing parent folders.
void write_bytes(const std::filesystem::path& file, const std::string& content);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace orv::test
