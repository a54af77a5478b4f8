/*
 * Submits commands to CommandLanes and checks the order, the overlap and the thread in which their
 * answers come back. Calls on the ordered lane must run one by one as they arrived, calls on the
 * concurrent lane may overlap, and some calls are answered before submit() returns. Each test
 * fills a CommandTable, submits calls with a labelled callback from Answers, and holds commands at
 * a Gate or a silent server while it looks at what else gets through. Answers is declared before
 * the lanes in each test, so it is destroyed after them and their callbacks keep a valid target.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "commands/commands.hpp"
#include "shell/command_lanes.hpp"
#include "silent_server.hpp"
#include "test_support.hpp"

using namespace orv;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Collects answers by call label; wait() blocks until a label has its answer.
class Answers {
public:
    // The callback keeps a pointer to this object and its own copy of the label. It may run on any
    // thread, so it records order, result and thread under one lock: whoever sees the result can
    // also read the other two.
    CommandLanes::Done to(std::string label) {
        return [this, label](CommandResult r) {
            {
                std::lock_guard lock(mutex_);
                order_.push_back(label);
                // A failure is stored as text starting with "error: ", so tests can search its
                // message through result() as they would any value.
                results_[label] = r.ok ? r.value : json("error: " + r.error);
                threads_[label] = std::this_thread::get_id();
            }
            cv_.notify_all();
        };
    }
    bool wait(const std::string& label, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        // The condition is checked before the first wait, so an answer that came in earlier
        // returns at once.
        return cv_.wait_for(lock, limit, [&] { return results_.count(label) != 0; });
    }
    bool has(const std::string& label) {
        std::lock_guard lock(mutex_);
        return results_.count(label) != 0;
    }
    // Throws std::out_of_range for a label without an answer, so call wait() or has() first;
    // thread() has the same rule.
    json result(const std::string& label) {
        std::lock_guard lock(mutex_);
        return results_.at(label);
    }
    std::thread::id thread(const std::string& label) {
        std::lock_guard lock(mutex_);
        return threads_.at(label);
    }
    std::vector<std::string> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> order_;
    std::map<std::string, json> results_;
    std::map<std::string, std::thread::id> threads_;
};

// A gate that commands wait at until the test opens it.
struct Gate {
    std::promise<void> opener;
    std::shared_future<void> opened = opener.get_future().share();
    void open() { opener.set_value(); }
};

}  // namespace

TEST(CommandLanes, ABlockedConcurrentCallDoesNotDelayTheOrderedLane) {
    CommandTable table;
    Gate gate;
    table.add({"wait_for_network", Lane::Concurrent, {}, [&](const json&, CommandContext&) {
                   gate.opened.wait();
                   return CommandResult::success("network");
               }});
    table.add({"local", Lane::Ordered, {}, [](const json&, CommandContext&) {
                   return CommandResult::success("local");
               }});
    test::TestContext t;
    Answers answers;
    CommandLanes lanes(table, t.ctx);
    for (int i = 0; i < 3; ++i) lanes.submit("wait_for_network", json::object(), answers.to("net" + std::to_string(i)));
    lanes.submit("local", json::object(), answers.to("local"));
    ASSERT_TRUE(answers.wait("local")) << "the ordered lane waited behind the network";
    // With the gate still closed, this shows that "local" finished while the network calls were
    // blocked, not after them.
    EXPECT_FALSE(answers.has("net0"));
    gate.open();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(answers.wait("net" + std::to_string(i)));
}

TEST(CommandLanes, ConcurrentCallsRunSideBySide) {
    CommandTable table;
    std::atomic<int> inside = 0;
    Gate gate;
    // Each call stays inside until the gate opens, so the counter can reach 2 only if both run at
    // the same time.
    table.add({"probe", Lane::Concurrent, {}, [&](const json&, CommandContext&) {
                   ++inside;
                   gate.opened.wait();
                   return CommandResult::success();
               }});
    test::TestContext t;
    Answers answers;
    CommandLanes lanes(table, t.ctx);
    lanes.submit("probe", json::object(), answers.to("a"));
    lanes.submit("probe", json::object(), answers.to("b"));
    // Bounds the polling, so a lane that runs one call at a time fails the check below instead of
    // looping forever.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (inside < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(inside.load(), 2) << "the second call waited for the first";
    gate.open();
    EXPECT_TRUE(answers.wait("a"));
    EXPECT_TRUE(answers.wait("b"));
}

TEST(CommandLanes, TheOrderedLaneKeepsArrivalOrderAndRunsOneAtATime) {
    CommandTable table;
    std::atomic<int> running = 0, maxRunning = 0;
    Gate gate;
    table.add({"slow", Lane::Ordered, {}, [&](const json&, CommandContext&) {
                   // "slow" raises the count to 1 and holds it there at the gate. An "echo"
                   // starting meanwhile would raise it to 2, which maxRunning would keep.
                   maxRunning = std::max(maxRunning.load(), ++running);
                   gate.opened.wait();
                   --running;
                   return CommandResult::success("slow");
               }});
    table.add({"echo", Lane::Ordered, {{"n", ArgType::Text}}, [&](const json& args, CommandContext&) {
                   maxRunning = std::max(maxRunning.load(), ++running);
                   --running;
                   return CommandResult::success(args["n"]);
               }});
    test::TestContext t;
    Answers answers;
    {
        CommandLanes lanes(table, t.ctx);
        lanes.submit("slow", json::object(), answers.to("slow"));
        lanes.submit("echo", {{"n", "1"}}, answers.to("1"));
        lanes.submit("echo", {{"n", 2}}, answers.to("2"));  // wrong type: rejected in its turn
        lanes.submit("echo", {{"n", "3"}}, answers.to("3"));
        // This also covers call "2": although its argument is invalid, its rejection must not come
        // ahead of the calls before it.
        EXPECT_TRUE(answers.order().empty()) << "nothing overtakes the slow command";
        gate.open();
        ASSERT_TRUE(answers.wait("3"));
    }
    EXPECT_EQ(answers.order(), (std::vector<std::string>{"slow", "1", "2", "3"}));
    EXPECT_NE(answers.result("2").get<std::string>().find("`n`"), std::string::npos);
    EXPECT_EQ(maxRunning.load(), 1);
}

// The real store commands: a save followed by a delete of the same record applies in
// that order, however many follow one another.
TEST(CommandLanes, StoreChangesApplyInTheOrderTheyWereSent) {
    test::TempDir tmp;
    // Points the store at a temporary folder before any command runs. It is declared after tmp, so
    // the variable is restored before the folder goes.
    test::ScopedEnv config{"XDG_CONFIG_HOME", tmp.path().string()};
    CommandTable table;
    register_game_data_commands(table);
    test::TestContext t;
    Answers answers;
    {
        CommandLanes lanes(table, t.ctx);
        // Ids cycle through 0 to 3, ten saves each. Id 1 is saved and deleted at i = 1, 5, ... 37,
        // so if the last pair were swapped, {"n":37} would remain in the result.
        for (int i = 0; i < 40; ++i) {
            const auto id = static_cast<std::uint32_t>(i % 4);
            lanes.submit("save_game_data", {{"gameId", id}, {"data", json({{"n", i}}).dump()}},
                         answers.to("save" + std::to_string(i)));
            if (i % 4 == 1) lanes.submit("delete_game_data", {{"gameId", id}}, answers.to("del" + std::to_string(i)));
        }
        // Sent last, and its answer is the only one waited for, so it must see the effect of every
        // change before it.
        lanes.submit("load_games_data", json::object(), answers.to("load"));
        ASSERT_TRUE(answers.wait("load"));
    }
    // Ids 0, 2, 3 keep their last save; id 1's last save was deleted right after.
    EXPECT_EQ(json::parse(answers.result("load").get<std::string>()),
              json::parse(R"({"0":{"n":36},"2":{"n":38},"3":{"n":39}})"));
}

TEST(CommandLanes, CloseWindowActsAtOnceWhileAProbeWaits) {
    CommandTable table;
    register_server_commands(table);
    register_window_commands(table);
    register_game_files_commands(table);
    test::TestContext t;
    Answers answers;
    CommandLanes lanes(table, t.ctx);
    // Destroyed first: its closed connections end the waiting probes.
    test::SilentServer silent;

    lanes.submit("ping_server", {{"url", silent.url()}}, answers.to("ping"));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (silent.accepted() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The probe has to be connected before the window is closed, or the test would not show that
    // close_window passes a call in progress.
    ASSERT_EQ(silent.accepted(), 1);

    lanes.submit("close_window", json::object(), answers.to("close"));
    // Answered before submit() returned, on the caller's own thread.
    ASSERT_TRUE(answers.has("close"));
    EXPECT_EQ(answers.thread("close"), std::this_thread::get_id());
    EXPECT_EQ(t.window.closes, 1);

    lanes.submit("is_game_installed", {{"path", "/nonexistent/game.exe"}}, answers.to("installed"));
    ASSERT_TRUE(answers.wait("installed", 5s));
    EXPECT_EQ(answers.result("installed"), false);

    lanes.submit("no_such_command", json::object(), answers.to("unknown"));
    // has() does not wait, so the refusal must have been delivered before submit() returned.
    ASSERT_TRUE(answers.has("unknown")) << "an unknown name is refused at once";
    EXPECT_NE(answers.result("unknown").get<std::string>().find("no_such_command"), std::string::npos);

    // Checked last, so it shows that the probe was pending through all the answers above.
    EXPECT_FALSE(answers.has("ping")) << "the probe is still waiting";
}
