// What follows the download queue besides the page: the sleep inhibitor, held from a
// run taking the download until no run holds it (a hand-over keeps it; a pause, a
// failure, a cancel and the archive's arrival let go), and the desktop notices of the
// runs' ends, told only while the window is not in front and never for a pause or the
// player's cancel. Fakes stand in for the system here; desktop_bus_test.cpp talks to
// logind and the notification service over D-Bus.
#include <gtest/gtest.h>

#include <map>

#include "incompressible_bytes.hpp"
#include "install/install_notices.hpp"
#include "install/install_runs.hpp"
#include "install_events.hpp"
#include "messages.hpp"
#include "range_archive_server.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace std::chrono_literals;
using nlohmann::json;
using Server = test::RangeArchiveServer;

namespace {

const std::string kArchive =
    test::build_zip({{"game.exe", test::incompressible_bytes(400000, 31), 0}, {"readme.txt", "hi", 0}});

// Records acquire and release in order; a second acquire without a release between
// (or the reverse) is a fault of the queue.
class FakeInhibitor : public platform::SleepInhibitor {
public:
    void acquire() override { change(true); }
    void release() override { change(false); }

    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits until `n` calls have been made.
    bool wait_calls(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return calls_.size() >= n; });
    }

private:
    void change(bool held) {
        std::lock_guard lock(mutex_);
        EXPECT_NE(held, held_) << (held ? "acquired twice" : "released while not held");
        held_ = held;
        calls_.push_back(held ? "acquire" : "release");
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<std::string> calls_;
};

class FakeNotifier : public platform::DesktopNotifier {
public:
    struct Notice {
        std::string title, body;
        bool operator==(const Notice&) const = default;
    };
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        notices_.push_back({title, body});
        changed_.notify_all();
    }
    std::vector<Notice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    bool wait_notices(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return notices_.size() >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
};

std::ostream& operator<<(std::ostream& out, const FakeNotifier::Notice& n) {
    return out << "{\"" << n.title << "\", \"" << n.body << "\"}";
}

// Passes events on, noting for each progress event whether the inhibitor was held
// when the page was told.
class HoldAtEvents : public EventSink {
public:
    HoldAtEvents(EventSink& inner, const FakeInhibitor& sleep) : inner_(inner), sleep_(sleep) {}
    void emit(const std::string& event, json payload) override {
        if (event == "install_progress") {
            std::lock_guard lock(mutex_);
            held_at_[{payload["game_id"].get<std::uint32_t>(), payload["stage"].get<std::string>()}].push_back(
                sleep_.held());
        }
        inner_.emit(event, std::move(payload));
    }
    // For each of the game's events at `stage`, whether the inhibitor was held.
    std::vector<bool> held_at(std::uint32_t game_id, const std::string& stage) const {
        std::lock_guard lock(mutex_);
        auto it = held_at_.find({game_id, stage});
        return it == held_at_.end() ? std::vector<bool>{} : it->second;
    }

private:
    EventSink& inner_;
    const FakeInhibitor& sleep_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::uint32_t, std::string>, std::vector<bool>> held_at_;
};

// A list of one value repeated, as many as `of` holds.
std::vector<bool> all(bool value, const std::vector<bool>& of) { return std::vector<bool>(of.size(), value); }

class QueueWatchers : public ::testing::Test {
protected:
    ~QueueWatchers() override { runs.wait_idle(); }

    install::InstallJob job(std::uint32_t id, std::string url = {}) {
        return {id, url.empty() ? server.url() : url, (tmp.path() / std::to_string(id)).string(), false,
                "Game " + std::to_string(id)};
    }
    bool start(std::uint32_t id, std::string url = {}) { return runs.start(job(id, std::move(url)), sink); }
    bool finished(std::uint32_t id) { return events.wait_for(test::install_finished(id), 120s); }
    bool downloading(std::uint32_t id) {
        return events.wait_for([&](const test::EventList& all) {
            const auto percents = test::events_of(all, id).percents("downloading");
            return !percents.empty() && percents.back() > 0;
        });
    }
    std::string failure(std::uint32_t id) { return test::events_of(events.events(), id).failure(); }

    test::TempDir tmp;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    Server server{Server::version(kArchive, "\"w1\"")};
    test::FakeWindow window;
    FakeInhibitor sleep;
    FakeNotifier notifier;
    install::InstallNotices notices{notifier};
    test::RecordingEventSink events;
    HoldAtEvents sink{events, sleep};
    install::InstallRuns runs{std::nullopt, {&sleep, &notices}};
};

using Calls = std::vector<std::string>;
using Notices = std::vector<FakeNotifier::Notice>;

}  // namespace

TEST_F(QueueWatchers, TheHoldLastsFromTheFirstDownloadToTheLastArchiveAcrossAHandOver) {
    server.pace(8192, 5ms);
    ASSERT_TRUE(start(1));
    ASSERT_TRUE(start(2));
    ASSERT_TRUE(finished(1));
    ASSERT_TRUE(finished(2));
    EXPECT_EQ(sleep.calls(), (Calls{"acquire", "release"})) << "the second run took the download over";
    EXPECT_FALSE(sleep.held());
    for (std::uint32_t id : {1u, 2u}) {
        const auto downloading = sink.held_at(id, "downloading");
        ASSERT_FALSE(downloading.empty()) << id;
        EXPECT_EQ(downloading, all(true, downloading)) << id;
    }
    // The last archive is in before its unpacking is told, and nothing downloads then.
    const auto last = sink.held_at(2, "extracting");
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last, all(false, last));
}

TEST_F(QueueWatchers, APauseAFailureAndACancelLetGoAndOnlyTheFailureIsTold) {
    window.focused = false;
    notices.watch_window(&window);
    server.pace(4096, 20ms);
    ASSERT_TRUE(start(11));
    ASSERT_TRUE(downloading(11));
    ASSERT_TRUE(sleep.held());

    ASSERT_TRUE(runs.pause(11));
    ASSERT_TRUE(sleep.wait_calls(2));
    EXPECT_EQ(sleep.calls(), (Calls{"acquire", "release"}));
    ASSERT_TRUE(runs.resume(11));
    ASSERT_TRUE(sleep.wait_calls(3));
    EXPECT_TRUE(sleep.held());
    ASSERT_TRUE(runs.cancel(11));
    ASSERT_TRUE(finished(11));
    EXPECT_EQ(failure(11), messages::kInstallCancelled);
    EXPECT_EQ(sleep.calls(), (Calls{"acquire", "release", "acquire", "release"}));

    // A waiting run cancelled never held anything either.
    ASSERT_TRUE(start(12));
    ASSERT_TRUE(downloading(12));
    ASSERT_TRUE(start(13));
    ASSERT_TRUE(runs.cancel(13));
    ASSERT_TRUE(finished(13));
    ASSERT_TRUE(runs.cancel(12));
    ASSERT_TRUE(finished(12));

    // A failure of the run's own: the hold goes, and the player is told. Being the
    // first notice, it also shows that the pause and the cancels told nothing.
    const std::string missing = server.url() + "-missing";
    ASSERT_TRUE(start(14, missing));
    ASSERT_TRUE(finished(14));
    EXPECT_EQ(failure(14), messages::http_status(404, missing));
    ASSERT_TRUE(notifier.wait_notices(1));
    EXPECT_EQ(notifier.notices(), (Notices{{"Ошибка установки: Game 14", failure(14)}}));
    EXPECT_EQ(sleep.calls(), (Calls{"acquire", "release", "acquire", "release", "acquire", "release", "acquire",
                                    "release"}));
}

TEST_F(QueueWatchers, AnEndIsToldOnTheDesktopOnlyWhileTheWindowIsNotInFront) {
    // Before the window exists every end is told.
    ASSERT_TRUE(start(21));
    ASSERT_TRUE(finished(21));
    ASSERT_TRUE(notifier.wait_notices(1));

    notices.watch_window(&window);
    window.focused = true;
    ASSERT_TRUE(start(22));
    ASSERT_TRUE(finished(22));
    ASSERT_TRUE(start(23, server.url() + "-missing"));
    ASSERT_TRUE(finished(23));

    // The next notice is the next one told: the two ends above added none.
    window.focused = false;
    ASSERT_TRUE(start(24));
    ASSERT_TRUE(finished(24));
    ASSERT_TRUE(notifier.wait_notices(2));
    EXPECT_EQ(notifier.notices(), (Notices{{"Game 21 установлена!", ""}, {"Game 24 установлена!", ""}}));
}
