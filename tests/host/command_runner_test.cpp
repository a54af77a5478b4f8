/*
 * Blocks one command inside its body while four more are submitted, then lets it go and checks
 * that the five answers arrive in submission order with no two bodies ever overlapping. The bodies
 * and the answer callback share counters, a mutex-guarded list and two promises with the test
 * thread: one promise frees the blocked body, the other reports the fifth answer. The release must
 * come after the submissions, because the check that nothing has been answered yet depends on the
 * first command still waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "shell/command_runner.hpp"
#include "test_support.hpp"

using namespace orv;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(CommandRunner, RunsCommandsOneAtATimeInArrivalOrderOffTheCallersThread) {
    CommandTable table;
    std::atomic<int> running = 0;
    std::atomic<int> maxRunning = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    table.add({"slow", {}, [&](const json&, CommandContext&) {
                   maxRunning = std::max(maxRunning.load(), ++running);
                   // Waits for the set_value() that the test thread makes after its last submit(),
                   // so a runner that ran the body on the caller's thread would hang here.
                   released.wait();
                   --running;
                   return CommandResult::success("slow");
               }});
    table.add({"echo", {{"n", ArgType::Text}}, [&](const json& args, CommandContext&) {
                   maxRunning = std::max(maxRunning.load(), ++running);
                   --running;
                   return CommandResult::success(args["n"]);
               }});
    test::TestContext t;
    std::mutex m;
    std::vector<json> answers;
    std::promise<void> allDone;
    {
        CommandRunner runner(table, t.ctx);
        auto record = [&](CommandResult r) {
            std::lock_guard lock(m);
            // Failures are stored as text too, so each callback adds exactly one entry and the
            // position in the list shows the order of answers.
            answers.push_back(r.ok ? r.value : json("error: " + r.error));
            if (answers.size() == 5) allDone.set_value();
        };
        runner.submit("slow", json::object(), record);
        // submit() returns while the slow command is still running.
        runner.submit("echo", {{"n", "1"}}, record);
        runner.submit("echo", {{"n", 2}}, record);  // wrong type: rejected, still answered in order
        runner.submit("missing", json::object(), record);
        runner.submit("echo", {{"n", "3"}}, record);
        {
            std::lock_guard lock(m);
            EXPECT_TRUE(answers.empty());
        }
        release.set_value();
        ASSERT_EQ(allDone.get_future().wait_for(10s), std::future_status::ready);
    }
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], "slow");
    EXPECT_EQ(answers[1], "1");
    EXPECT_NE(answers[2].get<std::string>().find("`n`"), std::string::npos);
    EXPECT_NE(answers[3].get<std::string>().find("missing"), std::string::npos);
    EXPECT_EQ(answers[4], "3");
    // The echo bodies raise the same counter, so one of them starting beside the blocked command
    // would have left 2 here.
    EXPECT_EQ(maxRunning.load(), 1);
}
