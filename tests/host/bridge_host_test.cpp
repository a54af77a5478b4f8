// The engine-neutral bridge without a window: a fake engine records the script the
// bridge evaluates and runs "main thread" work when the test pumps it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>

#include "commands/commands.hpp"
#include "shell/bridge_host.hpp"
#include "test_hooks.hpp"
#include "test_support.hpp"

using namespace orv;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Stands in for the browser engine. Work handed to run_on_main from any thread only waits in
// queue_ until the test calls pump() or pump_until_scripts(), so the test's own thread plays the
// main thread. The mutex covers queue_ alone; scripts has no lock and relies on evaluate_script
// being called from pumped work or from the test's thread.
class FakeEngine : public Engine {
public:
    test::FakeWindow window;

    std::string post_message_script() const override { return "fakePost(message)"; }
    void evaluate_script(const std::string& script) override { scripts.push_back(script); }
    void run_on_main(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        // Notified after the lock is released, so the woken pump does not run straight into a held
        // mutex.
        cv_.notify_all();
    }
    void close() override { window.close(); }
    void ask_yes_no(const std::string& q, std::function<void(bool)> answered) override {
        window.ask_yes_no(q, std::move(answered));
    }
    std::optional<std::string> open_url(const std::string& url) override { return window.open_url(url); }
    void start_drag() override { window.start_drag(); }
    bool has_focus() const override { return window.has_focus(); }

    // Runs queued main-thread work until `count` scripts have been evaluated or the
    // limit passes; returns whether the count was reached.
    bool pump_until_scripts(std::size_t count, std::chrono::milliseconds limit = 20s) {
        // One deadline covers the whole call, so waiting for several scripts does not restart the
        // limit for each piece of work.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (scripts.size() < count) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                // False here means the deadline passed with the queue still empty. Work that is
                // already queued is taken without waiting.
                if (!cv_.wait_until(lock, end, [&] { return !queue_.empty(); })) return false;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            // Run with the mutex released, because the work may itself call run_on_main, which
            // locks the same non-recursive mutex.
            work();
        }
        return true;
    }
    // Runs whatever main-thread work is queued now.
    void pump() {
        // Never waits: it returns as soon as the queue is empty, and also runs work that was
        // queued by the work it has just run.
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::vector<std::string> scripts;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// Builds the exact script text expected for an answer. nlohmann::json writes object keys in sorted
// order, so "error" comes before "ok" and "ok" before "value", whatever order the test lists them
// in: reply(4, {{"value", true}, {"ok", true}}) ends in (4,{"ok":true,"value":true});
std::string reply(std::uint64_t id, const json& body) {
    return "window.__orvHostReply&&window.__orvHostReply(" + std::to_string(id) + "," + body.dump() + ");";
}

// Holds back the "wait" command until the test opens it. Opening twice is allowed, since a test
// may open it and TearDown does so again; without the isOpen flag the second set_value() would
// throw.
struct Gate {
    std::promise<void> opener;
    // Initialised from opener, so it has to stay declared after it.
    std::shared_future<void> opened = opener.get_future().share();
    bool isOpen = false;
    void open() {
        if (!std::exchange(isOpen, true)) opener.set_value();
    }
};

// Joins a real BridgeHost and CommandTable to the fake engine. The members are initialised in the
// order declared, and ctx refers to state, auth, events and engine, so it must come after them.
class Bridge : public ::testing::Test {
protected:
    FakeEngine engine;
    AuthState auth;
    EventQueue events;
    test::CommandState state;
    CommandContext ctx = state.context(auth, events, &engine);
    CommandTable table;
    Gate gate;
    std::unique_ptr<BridgeHost> bridge;

    void SetUp() override {
        register_window_commands(table);
        table.add({"echo", Lane::Concurrent, {{"x", ArgType::Text}},
                   [](const json& args, CommandContext&) { return CommandResult::success(args["x"]); }});
        // Keeps the ordered lane busy until the gate opens, so a test can change the page while a
        // call is still unanswered.
        table.add({"wait", Lane::Ordered, {}, [this](const json&, CommandContext&) {
                       gate.opened.wait();
                       return CommandResult::success("late");
                   }});
        table.add({"echo_in_order", Lane::Ordered, {{"x", ArgType::Text}},
                   [](const json& args, CommandContext&) { return CommandResult::success(args["x"]); }});
        // Built after the commands are registered, so the table is complete before the first
        // message arrives.
        bridge = std::make_unique<BridgeHost>(engine, table, ctx, events);
    }
    void TearDown() override {
        // Opened before the bridge is destroyed, because a "wait" command still blocked at that
        // point would have nothing else to release it.
        gate.open();
        bridge.reset();
    }
    void send(const json& message) { bridge->on_message(message.dump()); }
};

}  // namespace

TEST_F(Bridge, AnswersEachCallByItsId) {
    send({{"kind", "invoke"}, {"id", 7}, {"command", "echo"}, {"args", {{"x", "Привет"}}}});
    // The number 5 does not fit the declared Text argument, so the call gets an error naming `x`
    // instead of an echo.
    send({{"kind", "invoke"}, {"id", 8}, {"command", "echo"}, {"args", {{"x", 5}}}});
    send({{"kind", "invoke"}, {"id", 9}, {"command", "no_such_command"}});
    ASSERT_TRUE(engine.pump_until_scripts(3));
    // Calls on the concurrent lane may finish in any order. Sorting the text puts the answers in
    // id order only because the ids have one digit each; an id of 10 would sort before 7.
    std::sort(engine.scripts.begin(), engine.scripts.end());
    EXPECT_EQ(engine.scripts[0], reply(7, {{"ok", true}, {"value", "Привет"}}));
    EXPECT_NE(engine.scripts[1].find("__orvHostReply(8,{\"error\":\"invalid args `x`"), std::string::npos)
        << engine.scripts[1];
    EXPECT_NE(engine.scripts[2].find("__orvHostReply(9,{\"error\":\"command no_such_command not found\""),
              std::string::npos)
        << engine.scripts[2];
}

TEST_F(Bridge, DropsMessagesItCannotReadAndRejectsACallWithoutACommand) {
    // In turn: no JSON, no object, a kind that is not text, a missing id, a negative id and an
    // unknown kind. None of them gives the bridge a call it could answer.
    for (const std::string text : {"not json", "[1,2]", R"({"kind":5})", R"({"kind":"invoke","command":"echo"})",
                                   R"({"kind":"invoke","id":-1,"command":"echo"})", R"({"kind":"other","id":1})"})
        bridge->on_message(text);
    // This one has a usable id, so the page can be told what was wrong with it.
    send({{"kind", "invoke"}, {"id", 3}});
    // Calls on both lanes the dropped "echo" calls could have taken: once they are
    // answered, an answer to a dropped call would have come too.
    send({{"kind", "invoke"}, {"id", 4}, {"command", "echo"}, {"args", {{"x", "after"}}}});
    send({{"kind", "invoke"}, {"id", 5}, {"command", "echo_in_order"}, {"args", {{"x", "after"}}}});
    ASSERT_TRUE(engine.pump_until_scripts(3));
    // Runs work left over after the third script, so that a surplus answer already queued shows up
    // in the comparison of the whole list.
    engine.pump();
    std::sort(engine.scripts.begin(), engine.scripts.end());
    EXPECT_EQ(engine.scripts, (std::vector<std::string>{
                                  reply(3, {{"ok", false}, {"error", "invalid bridge message: no command"}}),
                                  reply(4, {{"ok", true}, {"value", "after"}}),
                                  reply(5, {{"ok", true}, {"value", "after"}}),
                              }))
        << "only the calls with an id and a command are answered";
}

TEST_F(Bridge, AnAnswerForADocumentThatHasGoneIsDropped) {
    send({{"kind", "invoke"}, {"id", 1}, {"command", "wait"}});
    // The first call is still blocked at the gate when its document goes away. Both calls carry id
    // 1, so the id alone cannot tell the bridge which answer is stale.
    bridge->on_page_loading();
    // The new document numbers its calls from 1 again.
    send({{"kind", "invoke"}, {"id", 1}, {"command", "echo_in_order"}, {"args", {{"x", "new page"}}}});
    gate.open();
    // The ordered lane answers the old call first; once the new call's answer is in,
    // the old one has been dropped.
    ASSERT_TRUE(engine.pump_until_scripts(1));
    engine.pump();
    // Had the old answer got through, the list would also hold a reply with the value "late".
    EXPECT_EQ(engine.scripts, std::vector<std::string>{reply(1, {{"ok", true}, {"value", "new page"}})});
}

TEST_F(Bridge, EventsWaitUntilThePageIsReadyAndArriveInOneBatch) {
    events.emit("install_progress", {{"game_id", 1}, {"stage", "downloading"}, {"percent", 5}});
    events.emit("achievement", "{\"id\":\"a\"}");
    engine.pump();
    EXPECT_TRUE(engine.scripts.empty());
    send({{"kind", "ready"}});
    ASSERT_TRUE(engine.pump_until_scripts(1));
    // Both events arrive in one script, in the order emitted. The first payload is an object and
    // has its keys sorted; the second was emitted as text, so it stays a quoted string with its
    // inner quotes escaped.
    EXPECT_EQ(engine.scripts[0],
              R"(window.__orvDeliverHostEvents&&window.__orvDeliverHostEvents([["install_progress",{"game_id":1,"percent":5,"stage":"downloading"}],["achievement","{\"id\":\"a\"}"]]);)");

    bridge->on_page_loading();
    events.emit("install_error", "held");
    engine.pump();
    EXPECT_EQ(engine.scripts.size(), 1u) << "a new document gets events once it is ready";
    send({{"kind", "ready"}});
    // The count is the total since the test began, so 2 means one script more than the first
    // batch.
    ASSERT_TRUE(engine.pump_until_scripts(2));
}

TEST_F(Bridge, ConfirmAnswersWhenThePlayerHas) {
    send({{"kind", "invoke"}, {"id", 4}, {"command", "confirm"}, {"args", {{"text", "Удалить игру?"}}}});
    // pump() does not wait, so the question must have been asked or queued by the time send()
    // returned.
    engine.pump();
    EXPECT_TRUE(engine.scripts.empty());
    ASSERT_EQ(engine.window.questions, std::vector<std::string>{"Удалить игру?"});
    engine.window.answer(true);
    ASSERT_TRUE(engine.pump_until_scripts(1));
    EXPECT_EQ(engine.scripts[0], reply(4, {{"ok", true}, {"value", true}}));
}

TEST(WindowCommands, OpenOnlyWebAddressesAndActOnTheWindow) {
    CommandTable table;
    register_window_commands(table);
    test::TestContext t;
    struct Case {
        std::string url;
        bool opened;
    };
    // The scheme is accepted in either case, while other schemes, a missing scheme, empty text and
    // an address containing a space are refused.
    const std::vector<Case> cases = {
        {"https://example.org/update", true}, {"HTTP://example.org", true},
        {"file:///etc/passwd", false},        {"javascript:alert(1)", false},
        {"steam://run/1", false},             {"example.org", false},
        {"", false},                          {"h ttp://x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The window is shared by all cases, so each one is judged by how much the list grows: by
        // one for an opened address, by none for a refused one.
        const auto before = t.window.opened.size();
        auto r = table.dispatch("open_external", {{"url", c.url}}, t.ctx);
        EXPECT_EQ(r.ok, c.opened) << r.error;
        EXPECT_EQ(t.window.opened.size(), before + (c.opened ? 1 : 0));
    }
    // From here the fake window reports a failure to open, and the command has to pass that text
    // on as its own error.
    t.window.openError = "no browser";
    auto failed = table.dispatch("open_external", {{"url", "https://example.org"}}, t.ctx);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "no browser");

    EXPECT_TRUE(table.dispatch("drag_window", json::object(), t.ctx).ok);
    EXPECT_EQ(t.window.drags, 1);
    EXPECT_TRUE(table.dispatch("close_window", json::object(), t.ctx).ok);
    EXPECT_EQ(t.window.closes, 1);

    // Without a window: nothing to close or drag, and every question is a "no".
    CommandContext noWindow = t.state.context(t.auth, t.events);
    EXPECT_TRUE(table.dispatch("close_window", json::object(), noWindow).ok);
    EXPECT_EQ(table.dispatch("confirm", {{"text", "?"}}, noWindow).value, false);
}

TEST(WindowCommands, APresetAnswerReplacesTheQuestionInTestBuilds) {
    if (!test_hooks::enabled()) GTEST_SKIP() << "preset_confirm is a seam of test builds";
    CommandTable table;
    register_window_commands(table);
    test::TestContext t;
    ASSERT_TRUE(table.dispatch("preset_confirm", {{"answer", true}}, t.ctx).ok);
    EXPECT_EQ(table.dispatch("confirm", {{"text", "Удалить?"}}, t.ctx).value, true);
    ASSERT_TRUE(table.dispatch("preset_confirm", {{"answer", false}}, t.ctx).ok);
    EXPECT_EQ(table.dispatch("confirm", {{"text", "Удалить?"}}, t.ctx).value, false);
    EXPECT_TRUE(t.window.questions.empty());
    // A null answer removes the preset, so the next confirm goes to the window again.
    ASSERT_TRUE(table.dispatch("preset_confirm", {{"answer", nullptr}}, t.ctx).ok);
    std::promise<CommandResult> answer;
    // The callback form is needed here because the answer is given only further down, on this same
    // thread, after dispatch() has returned.
    table.dispatch("confirm", {{"text", "Снова?"}}, t.ctx, [&](CommandResult r) { answer.set_value(r); });
    EXPECT_EQ(t.window.questions, std::vector<std::string>{"Снова?"});
    t.window.answer(false);
    EXPECT_EQ(answer.get_future().get().value, false);
}
