// The host keeps a finished install's record: in games.json before the run leaves the
// queue file, and only then is "done" told. A launcher killed (SIGKILL) at each step
// of a run's end leaves the run in the queue or the record kept, never neither, and
// its next start ends with the record kept and the queue empty. A record that cannot
// be written fails the run; a cancel after the game is in place answers false and the
// "done" stands.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "game_data/games_store.hpp"
#include "install/install_runs.hpp"
#include "install/queue_file.hpp"
#include "install_events.hpp"
#include "range_archive_server.hpp"
#include "test_hooks.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using test_hooks::RunEndStep;
using Server = test::RangeArchiveServer;

namespace {

constexpr std::uint32_t kGameId = 81;
const std::string kGame = test::sample_text(300000, 81);
const std::string kArchive = test::build_zip({{"game.exe", kGame, 0}, {"readme.txt", "hello", 8}});

// Clears the run-end hook however a test ends.
struct HookReset {
    ~HookReset() { test_hooks::set_run_end_hook(nullptr); }
};

class RunEnd : public ::testing::Test {
public:
    install::InstallJob job() const { return {kGameId, server.url(), dest.string(), false, "Игра"}; }
    const json record{{"installed", true}, {"installPath", "/games/81"}, {"installedVersion", "1.0"}};

    // The game's record in games.json, null when none.
    json kept_record() const {
        const json all = json::parse(test::read_bytes(config / "dud.edodiroridu.duz" / "games.json"), nullptr, false);
        return all.is_object() && all.contains(std::to_string(kGameId)) ? all[std::to_string(kGameId)] : json();
    }
    // Whether the queue file holds the game's run.
    bool queued() const {
        const json kept = json::parse(test::read_bytes(state / install::kQueueFileName), nullptr, false);
        if (!kept.is_object() || !kept["runs"].is_array()) return false;
        for (const auto& r : kept["runs"])
            if (r["gameId"] == kGameId) return true;
        return false;
    }

    test::TempDir tmp;
    const fs::path config = tmp.path() / "config";
    const fs::path state = config / "dud.edodiroridu.duz";
    const fs::path dest = tmp.path() / "Game";
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    test::ScopedEnv config_home{"XDG_CONFIG_HOME", config.string()};
    Server server{Server::version(kArchive, "\"e1\"")};
    HookReset reset;
};

// What the disk holds when the launcher is killed at a step.
struct KillCase {
    RunEndStep step;
    bool record_kept;
    bool run_queued;
};

}  // namespace

TEST_F(RunEnd, AKillAtEachStepLeavesTheRunQueuedOrTheRecordKeptAndTheNextStartEndsRecorded) {
    // The child is forked: it shares this test's folders and its server, whose thread
    // goes on in this process.
    const KillCase cases[] = {
        {RunEndStep::Unpacked, false, true},
        {RunEndStep::RecordKept, true, true},
        {RunEndStep::QueueWritten, true, false},
        {RunEndStep::DoneSent, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test_hooks::run_end_step_name(c.step));
        fs::remove_all(config);
        fs::remove_all(dest);
        // The launcher, killed by its own run's thread at the step.
        EXPECT_EXIT(
            {
                test_hooks::set_run_end_hook([step = c.step](RunEndStep at) {
                    if (at == step) std::raise(SIGKILL);
                });
                GamesStore games;
                test::RecordingEventSink sink;
                install::InstallRuns runs(state, {nullptr, nullptr, &games});
                runs.start(job(), sink, {}, record);
                runs.wait_idle();  // the run's thread is killed on its way to its end
                std::_Exit(0);     // the run ended without passing the step
            },
            ::testing::KilledBySignal(SIGKILL), "");
        EXPECT_EQ(!kept_record().is_null(), c.record_kept);
        EXPECT_EQ(queued(), c.run_queued);
        ASSERT_TRUE(c.record_kept || c.run_queued) << "neither";

        // The next start: a run still queued goes on and ends recorded.
        GamesStore games;
        test::RecordingEventSink later;
        install::InstallRuns restarted(state, {nullptr, nullptr, &games});
        restarted.restore(later);
        if (c.run_queued) {
            ASSERT_TRUE(later.wait_for(test::install_finished(kGameId), 60s));
            const auto events = test::events_of(later.events(), kGameId);
            ASSERT_TRUE(events.done()) << events.failure();
            EXPECT_EQ(events.events.back().payload["record"], record);
        }
        restarted.wait_idle();
        restarted.wait_saved();
        EXPECT_EQ(kept_record(), record);
        EXPECT_FALSE(queued());
        EXPECT_EQ(restarted.queue(), json::array());
        EXPECT_EQ(test::read_bytes(dest / "game.exe"), kGame);
    }
}

TEST_F(RunEnd, DoneIsToldOnceTheRecordIsKeptAndTheRunIsOutOfTheQueueFile) {
    // At "done" the page may start the game at once: the record and the queue say so.
    struct LookAtDone : test::RecordingEventSink {
        const RunEnd* test = nullptr;
        std::optional<json> record_at_done;
        bool queued_at_done = true;
        void emit(const std::string& event, json payload) override {
            if (event == "install_progress" && payload["stage"] == "done") {
                record_at_done = test->kept_record();
                queued_at_done = test->queued();
            }
            RecordingEventSink::emit(event, std::move(payload));
        }
    } sink;
    sink.test = this;
    GamesStore games;
    install::InstallRuns runs(state, {nullptr, nullptr, &games});
    ASSERT_TRUE(runs.start(job(), sink, {}, record));
    ASSERT_TRUE(sink.wait_for(test::install_finished(kGameId), 60s));
    runs.wait_idle();
    const auto events = test::events_of(sink.events(), kGameId);
    ASSERT_TRUE(events.done()) << events.failure();
    EXPECT_EQ(sink.record_at_done, record);
    EXPECT_FALSE(sink.queued_at_done);
    // The "done" event is the run's shape, with the record beside it.
    const json done = events.events.back().payload;
    EXPECT_EQ(done["record"], record);
    EXPECT_EQ(done["stage"], "done");
    EXPECT_EQ(done["percent"], 100);
    EXPECT_EQ(done["title"], "Игра");
    EXPECT_EQ(done["position"], nullptr);
    EXPECT_EQ(done["bytes_total"], kArchive.size());
}

TEST_F(RunEnd, ARecordThatCannotBeWrittenFailsTheRunAsADiskFailure) {
    fs::create_directories(state / "games.json");  // a folder where the file goes
    GamesStore games;
    test::RecordingEventSink sink;
    install::InstallRuns runs(state, {nullptr, nullptr, &games});
    ASSERT_TRUE(runs.start(job(), sink, {}, record));
    ASSERT_TRUE(sink.wait_for(test::install_finished(kGameId), 60s));
    runs.wait_idle();
    runs.wait_saved();
    const auto events = test::events_of(sink.events(), kGameId);
    EXPECT_FALSE(events.done());
    EXPECT_EQ(events.failure().rfind("Не удалось сохранить запись об установке: ", 0), 0u) << events.failure();
    EXPECT_EQ(events.kind(), "disk");
    EXPECT_FALSE(queued());
    EXPECT_TRUE(fs::is_directory(state / "games.json")) << "left alone";
    EXPECT_EQ(test::read_bytes(dest / "game.exe"), kGame) << "the game stays in place for the next run";
}

TEST_F(RunEnd, ACancelOnceTheGameIsInPlaceAnswersFalseAndTheDoneStands) {
    GamesStore games;
    test::RecordingEventSink sink;
    install::InstallRuns runs(state, {nullptr, nullptr, &games});
    std::optional<bool> cancelled;
    test_hooks::set_run_end_hook([&](RunEndStep at) {
        if (at == RunEndStep::Unpacked) cancelled = runs.cancel(kGameId);
    });
    ASSERT_TRUE(runs.start(job(), sink, {}, record));
    ASSERT_TRUE(sink.wait_for(test::install_finished(kGameId), 60s));
    runs.wait_idle();
    EXPECT_EQ(cancelled, false);
    EXPECT_TRUE(test::events_of(sink.events(), kGameId).done());
    EXPECT_EQ(kept_record(), record);
}

TEST_F(RunEnd, ARunWithoutARecordKeepsNone) {
    GamesStore games;
    test::RecordingEventSink sink;
    install::InstallRuns runs(state, {nullptr, nullptr, &games});
    ASSERT_TRUE(runs.start(job(), sink));
    ASSERT_TRUE(sink.wait_for(test::install_finished(kGameId), 60s));
    runs.wait_idle();
    const auto events = test::events_of(sink.events(), kGameId);
    ASSERT_TRUE(events.done());
    EXPECT_FALSE(events.events.back().payload.contains("record"));
    EXPECT_FALSE(fs::exists(state / "games.json"));
}
