/*
 * Checks how an EventQueue gathers events and hands them to a page as script text. Events enter
 * through emit, wait until set_page_ready(true), and leave together through take_flush_script,
 * while the wake callback announces a waiting batch. The tests count wakes and parse each script
 * back into JSON, so they compare names, payloads and order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/event_queue.hpp"

using namespace orv;
using nlohmann::json;

namespace {

// The batch inside a flush script: the JSON array passed to the page's deliver function.
json batch_of(const std::string& script) {
    // Starting at the function name skips any earlier parenthesis, and the last ')' closes the
    // call even when a payload contains one. For f([1]) open is 1 and close is 5, so 3 characters
    // from index 2 are parsed.
    auto open = script.find('(', script.find(EventQueue::kDeliverFunction + std::string("(")));
    auto close = script.rfind(')');
    return json::parse(script.substr(open + 1, close - open - 1));
}

}  // namespace

TEST(EventQueue, HoldsEventsUntilThePageIsReadyThenDeliversThemInOneCallInOrder) {
    EventQueue queue;
    int wakes = 0;
    queue.set_wake([&] { ++wakes; });
    queue.emit("install_progress", {{"game_id", 1}, {"stage", "downloading"}, {"percent", 5}});
    queue.emit("achievement", "{\"id\":\"a\"}");
    EXPECT_EQ(wakes, 0);
    EXPECT_FALSE(queue.take_flush_script());

    queue.set_page_ready(true);
    EXPECT_EQ(wakes, 1);
    auto script = queue.take_flush_script();
    ASSERT_TRUE(script);
    json batch = batch_of(*script);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0][0], "install_progress");
    EXPECT_EQ(batch[0][1]["percent"], 5);
    EXPECT_EQ(batch[1], json::array({"achievement", "{\"id\":\"a\"}"}));
    EXPECT_FALSE(queue.take_flush_script()) << "the queue is empty after a flush";
}

TEST(EventQueue, WakesOncePerBatchAndHoldsAgainWhileANewPageLoads) {
    EventQueue queue;
    int wakes = 0;
    queue.set_wake([&] { ++wakes; });
    queue.set_page_ready(true);
    // Only the first emit wakes: until the script is taken, the other 99 join the batch already
    // announced.
    for (int i = 0; i < 100; ++i) queue.emit("install_progress", i);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(batch_of(*queue.take_flush_script()).size(), 100u);

    queue.emit("install_error", "first");
    EXPECT_EQ(wakes, 2);
    queue.set_page_ready(false);  // a reload started before the flush ran
    EXPECT_FALSE(queue.take_flush_script());
    queue.emit("install_error", "second");
    queue.set_page_ready(true);
    // The held event and the new one share this wake; the emit on the unready page added none.
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(batch_of(*queue.take_flush_script()),
              json::parse(R"([["install_error","first"],["install_error","second"]])"));
}

TEST(EventQueue, InvalidUtf8InAPayloadDoesNotLoseTheBatch) {
    EventQueue queue;
    queue.set_wake([] {});
    queue.set_page_ready(true);
    queue.emit("achievement", std::string("bad \xff byte"));
    queue.emit("install_error", "fine");
    json batch = batch_of(*queue.take_flush_script());
    ASSERT_EQ(batch.size(), 2u);
    // The byte 0xff cannot occur in UTF-8; it arrives as U+FFFD, encoded EF BF BD.
    EXPECT_EQ(batch[0][1], "bad \xEF\xBF\xBD byte");
}

TEST(EventQueue, EventsFromManyThreadsKeepEachThreadsOrder) {
    EventQueue queue;
    std::atomic<int> wakes = 0;
    queue.set_wake([&] { ++wakes; });
    queue.set_page_ready(true);
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<json> delivered;
    std::atomic<bool> done = false;
    std::thread flusher([&] {
        // Plays the main loop: drains whatever has been queued, again and again.
        while (!done) {
            if (auto s = queue.take_flush_script())
                for (auto& e : batch_of(*s)) delivered.push_back(e);
        }
        if (auto s = queue.take_flush_script())
            for (auto& e : batch_of(*s)) delivered.push_back(e);
    });
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t)
        emitters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) queue.emit("e" + std::to_string(t), i);
        });
    // The emitters must end before done is set. The flusher's extra take after its loop then finds
    // whatever was queued since its last pass.
    for (auto& e : emitters) e.join();
    done = true;
    flusher.join();

    ASSERT_EQ(delivered.size(), static_cast<size_t>(kThreads * kEach));
    // Threads may interleave freely: e0 0, e1 0, e0 1 passes, but e0 1 before e0 0 fails.
    std::vector<int> next(kThreads, 0);
    for (auto& e : delivered) {
        int t = std::stoi(e[0].get<std::string>().substr(1));
        EXPECT_EQ(e[1].get<int>(), next[t]++);
    }
}
