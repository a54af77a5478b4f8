// The download queue: one download at a time in the player's order, moving a waiting
// run, pausing and resuming (the partial archive kept, continued with a Range), a
// cancel freeing the partial archive, the shared rate limit and its setting, the queue
// file taken up after a restart with the partial archives no run owns dropped, and a
// damaged or older queue file set aside with nothing lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <set>

#include "commands/command_context.hpp"
#include "commands/commands.hpp"
#include "incompressible_bytes.hpp"
#include "install/install_runs.hpp"
#include "install/queue_file.hpp"
#include "install_events.hpp"
#include "range_archive_server.hpp"
#include "shell/command_lanes.hpp"
#include "test_hooks.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;

namespace {

// Stored with method 0 below, so the archive is slightly longer than these 600000 bytes and the
// byte counts in the tests can be reckoned from it. kArchive is built from kGame and must stay
// after it, as globals of one file are initialised in order.
const std::string kGame = test::incompressible_bytes(600000, 26);
const std::string kArchive = test::build_zip({{"game.exe", kGame, 0}, {"readme.txt", "hello", 0}});

// The commands over a table of runs that keeps its state in a temporary folder.
class DownloadQueue : public ::testing::Test {
protected:
    DownloadQueue() { register_install_commands(table); }
    // Runs started by a test end before their events' sink and folders go.
    ~DownloadQueue() override { runs->wait_idle(); }

    // Goes straight through the table, so the lanes play no part here; the last test sends its
    // commands through CommandLanes instead.
    CommandResult invoke(const std::string& name, json args = json::object()) {
        return table.dispatch(name, args, ctx);
    }
    json install_args(std::uint32_t id) {
        return {{"gameId", id}, {"downloadUrl", server.url()}, {"installPath", (tmp.path() / std::to_string(id)).string()},
                {"createShortcut", false}, {"gameTitle", "Game " + std::to_string(id)}};
    }
    // Waits until the game's download has written some bytes.
    bool downloading(test::RecordingEventSink& sink, std::uint32_t id) {
        // Waits for a percentage above 0, since 0 can be told before a byte has arrived. Tests
        // that read the partial archive rely on this to find it non-empty.
        return sink.wait_for([&](const test::EventList& all) {
            const auto percents = test::events_of(all, id).percents("downloading");
            return !percents.empty() && percents.back() > 0;
        });
    }
    // Finished covers a failure or a cancel as well as success, so tests that need an installed
    // game check done() afterwards.
    bool finished(test::RecordingEventSink& sink, std::uint32_t id) {
        return sink.wait_for(test::install_finished(id), 120s);
    }
    std::vector<std::uint32_t> queue_ids(const json& listing) {
        std::vector<std::uint32_t> ids;
        // The listing spells the key game_id; the queue file and the command arguments spell it
        // gameId.
        for (const auto& r : listing) ids.push_back(r["game_id"]);
        return ids;
    }
    // The queue file once it holds the newest state of the queue.
    json queue_file() {
        // Saving happens apart from the commands, so the file may lag behind them until wait_saved
        // returns. Text that does not parse gives a discarded value, not an exception, and
        // is_object() is then false.
        runs->wait_saved();
        return json::parse(test::read_bytes(state / install::kQueueFileName), nullptr, false);
    }
    fs::path partial(std::uint32_t id) { return test::partial_archive_path(tmp.path() / "cache", id); }
    void expect_installed(std::uint32_t id) {
        EXPECT_EQ(test::read_bytes(tmp.path() / std::to_string(id) / "game.exe"), kGame) << "game " << id;
    }

    // The order of the members matters. The folder and the two environment variables are in place
    // before runs is built, and ctx, which refers to auth, events, tokens, runs, games and probes,
    // comes after them. Destruction goes the other way round.
    test::TempDir tmp;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    const fs::path state = tmp.path() / "state";
    // The archive is served with a strong ETag, which a later request can send back in If-Range.
    Server server{Server::version(kArchive, "\"q1\"")};
    test::RecordingEventSink events;
    std::unique_ptr<install::InstallRuns> runs = std::make_unique<install::InstallRuns>(state);
    AuthState auth;
    std::unique_ptr<SessionTokens> tokens = std::make_unique<SessionTokens>(nullptr, nullptr);
    GamesStore games;
    PendingProbes probes;
    CommandContext ctx{auth, events, *tokens, *runs, games, probes};
    CommandTable table;
};

// Holds every flush to the disk that the host leaves for later until released, as a
// disk that takes its time would. Its state outlives the object: a thread that took
// the hook just before it was cleared still finds it.
class HeldFlushes {
public:
    HeldFlushes() {
        test_hooks::set_deferred_flush_hook([state = state_] {
            std::unique_lock lock(state->mutex);
            ++state->held;
            state->changed.notify_all();
            // released is not set back to false, so after release() later flushes pass straight
            // through. The wait has no time limit: without a release the flushing thread would
            // stay here for good.
            state->changed.wait(lock, [&] { return state->released; });
            --state->held;
        });
    }
    ~HeldFlushes() {
        // The hook goes first, so no further flush is sent here, and then the threads already
        // waiting are let go. Releasing twice does no harm, as a test may have called release()
        // itself.
        test_hooks::set_deferred_flush_hook(nullptr);
        release();
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }
    // Whether a flush is being held now.
    bool holding() const {
        std::lock_guard lock(state_->mutex);
        return state_->held > 0;
    }
    bool wait_holding() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 30s, [&] { return state_->held > 0; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Index of the first (or last) event of `name` for the game at `stage`; -1 when none.
long event_index(const test::EventList& all, std::uint32_t id, const char* stage, bool last) {
    long found = -1;
    for (long i = 0; i < static_cast<long>(all.size()); ++i) {
        const auto& e = all[i];
        if (e.name == "install_progress" && e.payload["game_id"] == id && e.payload["stage"] == stage) {
            found = i;
            if (!last) break;
        }
    }
    return found;
}

}  // namespace

TEST_F(DownloadQueue, OneDownloadAtATimeInThePlayersOrder) {
    EXPECT_EQ(table.lane_of("install_queue"), Lane::Immediate);
    EXPECT_EQ(table.lane_of("get_download_settings"), Lane::Immediate);
    for (const char* name : {"pause_install", "resume_install", "move_install", "set_download_limit"})
        EXPECT_EQ(table.lane_of(name), Lane::Ordered) << name;

    server.pace(4096, 20ms);  // slow enough that the first is still downloading below
    for (std::uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(invoke("install_game", install_args(id)).ok);
    ASSERT_TRUE(downloading(events, 1));
    for (std::uint32_t id : {2u, 3u}) {
        const auto mine = test::events_of(events.events(), id);
        // Exactly one event: a waiting run tells that it is queued at 0 percent and then stays
        // silent until its turn.
        ASSERT_EQ(mine.events.size(), 1u) << id;
        EXPECT_EQ(mine.events[0].payload["stage"], "queued");
        EXPECT_EQ(mine.events[0].payload["percent"], 0);
        EXPECT_EQ(invoke("install_status", {{"gameId", id}}).value, (json{{"stage", "queued"}, {"percent", 0}}));
    }
    EXPECT_EQ(server.download_requests().size(), 1u) << "the waiting runs ask for nothing";

    const json listing = invoke("install_queue").value;
    ASSERT_EQ(queue_ids(listing), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(listing[0]["state"], "active");
    EXPECT_EQ(listing[0]["stage"], "downloading");
    EXPECT_EQ(listing[0]["title"], "Game 1");
    EXPECT_EQ(listing[1]["state"], "queued");
    // A waiting run has both keys with a null value, as it has no rate to tell.
    EXPECT_EQ(listing[1]["bytes_per_second"], nullptr);
    EXPECT_EQ(listing[1]["seconds_left"], nullptr);

    // The last waiting run goes first among the waiting; the active one cannot move.
    EXPECT_EQ(invoke("move_install", {{"gameId", 3}, {"position", 0}}).value, true);
    // Positions count among the waiting runs: 3 moved to 0 gives 1, 3, 2. Moving the active run or
    // an unknown game is answered with false, while a negative position makes the command fail.
    EXPECT_EQ(invoke("move_install", {{"gameId", 1}, {"position", 1}}).value, false);
    EXPECT_EQ(invoke("move_install", {{"gameId", 99}, {"position", 0}}).value, false);
    EXPECT_FALSE(invoke("move_install", {{"gameId", 2}, {"position", -1}}).ok);
    EXPECT_EQ(queue_ids(invoke("install_queue").value), (std::vector<std::uint32_t>{1, 3, 2}));
    const json kept = queue_file();
    ASSERT_TRUE(kept.is_object());
    ASSERT_EQ(kept["runs"].size(), 3u);
    EXPECT_EQ(kept["runs"][0]["state"], "active");
    EXPECT_EQ(kept["runs"][1]["gameId"], 3);
    EXPECT_EQ(kept["runs"][2]["gameId"], 2);

    server.pace(65536, 0ms);
    for (std::uint32_t id : {1u, 2u, 3u}) ASSERT_TRUE(finished(events, id));
    const auto all = events.events();
    for (std::uint32_t id : {1u, 2u, 3u}) {
        EXPECT_TRUE(test::events_of(all, id).done()) << id;
        expect_installed(id);
    }
    // Each download starts only after the one before it has its archive.
    EXPECT_LT(event_index(all, 1, "downloading", true), event_index(all, 3, "downloading", false));
    // Comparing the last downloading event of one game with the first of the next shows that the
    // two downloads do not overlap. Game 3 goes before 2 because of the move.
    EXPECT_LT(event_index(all, 3, "downloading", true), event_index(all, 2, "downloading", false));
    EXPECT_EQ(invoke("install_queue").value, json::array());
    EXPECT_EQ(queue_file()["runs"], json::array());
}

TEST_F(DownloadQueue, PauseKeepsThePartialArchiveAndThePlaceAndResumeContinuesWithARange) {
    server.pace(4096, 20ms);
    ASSERT_TRUE(invoke("install_game", install_args(11)).ok);
    ASSERT_TRUE(invoke("install_game", install_args(12)).ok);
    ASSERT_TRUE(downloading(events, 11));

    EXPECT_EQ(invoke("pause_install", {{"gameId", 11}}).value, true);
    // The next run takes the line; the paused one reports no failure.
    ASSERT_TRUE(downloading(events, 12));
    EXPECT_EQ(test::events_of(events.events(), 11).count("install_failed"), 0);
    EXPECT_EQ(invoke("pause_install", {{"gameId", 11}}).value, false) << "paused already";
    const json listing = invoke("install_queue").value;
    // The listing puts the active run in front: 12, then the paused 11. The queue file keeps the
    // player's order, so there 11 is still first, and the paused state read at index 0 is its own.
    ASSERT_EQ(queue_ids(listing), (std::vector<std::uint32_t>{12, 11}));
    EXPECT_EQ(listing[1]["state"], "paused");
    EXPECT_EQ(queue_file()["runs"][0]["state"], "paused");

    const std::string kept = test::read_bytes(partial(11));
    ASSERT_GT(kept.size(), 0u);
    // What was kept is an exact prefix of the archive, so its length is also the offset to
    // continue from.
    EXPECT_EQ(kept, kArchive.substr(0, kept.size()));

    EXPECT_EQ(invoke("resume_install", {{"gameId", 11}}).value, true);
    EXPECT_EQ(invoke("resume_install", {{"gameId", 11}}).value, false) << "not paused";
    // Resuming does not take the line back from 12, which is still downloading, so 11 waits again.
    EXPECT_EQ(invoke("install_queue").value[1]["state"], "queued");
    server.pace(65536, 0ms);
    ASSERT_TRUE(finished(events, 12));
    ASSERT_TRUE(finished(events, 11));
    EXPECT_TRUE(test::events_of(events.events(), 11).done());
    expect_installed(11);
    expect_installed(12);
    const auto requests = server.download_requests();
    // With 8192 bytes kept, say, the header would be `bytes=8192-`. Status 206 means the server
    // sent the rest and not the whole archive again. Other requests are in the list too, hence a
    // search.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const Server::Request& r) {
        return r.range == "bytes=" + std::to_string(kept.size()) + "-" && r.status == 206;
    })) << "the resumed download asks for what was missing";
}

// At the first downloading event after each arm(), notes "<game>:<its state in the
// queue file>" as a launcher killed at that moment would leave the file.
class QueueFileAtDownloadStart : public test::RecordingEventSink {
public:
    explicit QueueFileAtDownloadStart(fs::path file) : file_(std::move(file)) {}
    void arm() { armed_ = true; }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void emit(const std::string& event, json payload) override {
        // exchange comes last in the condition, so events of other kinds or stages leave the sink
        // armed. It also makes sure that a single downloading event uses up an arm().
        if (event == "install_progress" && payload["stage"] == "downloading" && armed_.exchange(false)) {
            const std::uint32_t id = payload["game_id"];
            // The answer stays "missing" when there is no file, when it does not parse or when the
            // game is not in it.
            std::string state = "missing";
            std::error_code ec;
            if (fs::exists(file_, ec)) {
                const json kept = json::parse(test::read_bytes(file_), nullptr, false);
                if (kept.is_object() && kept["runs"].is_array())
                    for (const auto& r : kept["runs"])
                        if (r["gameId"] == id) state = r["state"];
            }
            std::lock_guard lock(mutex_);
            seen_.push_back(std::to_string(id) + ":" + state);
        }
        // Forwarded last, since the payload is moved away here and was read above. The file is
        // thus looked at before a test waiting for this event can go on.
        RecordingEventSink::emit(event, std::move(payload));
    }

private:
    const fs::path file_;
    std::atomic<bool> armed_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

TEST_F(DownloadQueue, ADownloadBeginsOnlyOnceItsRunIsInTheQueueFile) {
    server.pace(4096, 20ms);
    QueueFileAtDownloadStart sink(state / install::kQueueFileName);
    const auto job = [&](std::uint32_t id) {
        return install::InstallJob{id, server.url(), (tmp.path() / std::to_string(id)).string(), false, "G"};
    };
    // A started run.
    sink.arm();
    ASSERT_TRUE(runs->start(job(51), sink));
    ASSERT_TRUE(runs->start(job(52), sink));
    ASSERT_TRUE(downloading(sink, 51));
    // A resumed run: paused while it waited, then given the free line.
    ASSERT_TRUE(runs->pause(52));
    // 52 was paused first; otherwise cancelling 51 would hand it the line and it would start
    // without a resume.
    ASSERT_TRUE(runs->cancel(51));
    ASSERT_TRUE(finished(sink, 51));
    ASSERT_EQ(queue_file()["runs"][0]["state"], "paused");
    sink.arm();
    ASSERT_TRUE(runs->resume(52));
    server.pace(65536, 0ms);
    ASSERT_TRUE(finished(sink, 52));
    // The sink is a local of this test while runs belongs to the fixture, so the runs have to end
    // before the sink does.
    runs->wait_idle();
    EXPECT_EQ(sink.seen(), (std::vector<std::string>{"51:active", "52:active"}));
    expect_installed(52);
}

TEST_F(DownloadQueue, CancellingAWaitingRunEndsItAtOnce) {
    server.pace(4096, 20ms);
    ASSERT_TRUE(invoke("install_game", install_args(41)).ok);
    ASSERT_TRUE(invoke("install_game", install_args(42)).ok);
    ASSERT_TRUE(invoke("install_game", install_args(43)).ok);
    ASSERT_TRUE(downloading(events, 41));
    EXPECT_EQ(invoke("pause_install", {{"gameId", 43}}).value, true);
    // 42 is queued and 43 paused; both end while 41 goes on downloading, and a cancel is told as a
    // failure event with its own text.
    for (std::uint32_t id : {42u, 43u}) {
        EXPECT_EQ(invoke("cancel_install", {{"gameId", id}}).value, true);
        ASSERT_TRUE(finished(events, id));
        EXPECT_EQ(test::events_of(events.events(), id).failure(), "Установка отменена");
    }
    EXPECT_EQ(queue_ids(invoke("install_queue").value), (std::vector<std::uint32_t>{41}));
    EXPECT_EQ(invoke("cancel_install", {{"gameId", 41}}).value, true);
    ASSERT_TRUE(finished(events, 41));
    // The one request is 41's: the cancelled runs did not reach the server.
    EXPECT_EQ(server.download_requests().size(), 1u);
}

TEST_F(DownloadQueue, ACancelFreesThePartialArchiveWithItsSideFilesAndAPauseKeepsIt) {
    // A run that fails by itself leaves its game listed as keeping its archive.
    json missing = install_args(60);
    missing["downloadUrl"] = server.url() + "x";  // 404
    // The command succeeds although the server has nothing at this address: the failure comes
    // later, as an event.
    ASSERT_TRUE(invoke("install_game", missing).ok);
    ASSERT_TRUE(finished(events, 60));
    EXPECT_EQ(queue_file()["kept"], json::array({60}));

    server.pace(4096, 20ms);
    ASSERT_TRUE(invoke("install_game", install_args(61)).ok);
    ASSERT_TRUE(invoke("install_game", install_args(62)).ok);
    ASSERT_TRUE(downloading(events, 61));
    ASSERT_EQ(invoke("pause_install", {{"gameId", 61}}).value, true);
    ASSERT_TRUE(downloading(events, 62));  // 61's thread has stopped
    const std::string kept = test::read_bytes(partial(61));
    ASSERT_GT(kept.size(), 0u) << "paused: kept for the resume";
    EXPECT_EQ(kept, kArchive.substr(0, kept.size()));
    // What an update's run leaves beside the archive goes with it; another game's and
    // foreign files stay.
    const fs::path dir = partial(61).parent_path();
    test::write_bytes(dir / "vidadavevuz_game_61.parts", "work");
    // 610 begins with 61, so matching must take in the dot after the id or it would lose another
    // game's archive.
    test::write_bytes(dir / "vidadavevuz_game_610.zip", "another game");
    test::write_bytes(dir / "notes.txt", "not ours");

    // A paused run (no thread), then the active one.
    for (const std::uint32_t id : {61u, 62u}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(invoke("cancel_install", {{"gameId", id}}).value, true);
        ASSERT_TRUE(finished(events, id));
        for (const auto& name : test::files_in(dir))
            EXPECT_NE(name.rfind("vidadavevuz_game_" + std::to_string(id) + ".", 0), 0u) << name;
    }
    runs->wait_idle();
    EXPECT_EQ(test::files_in(dir), (std::set<std::string>{"vidadavevuz_game_610.zip", "notes.txt"}));
    EXPECT_EQ(queue_file()["kept"], json::array({60})) << "the cancelled ones are not kept";
    // The panel's cache line counts what is left.
    EXPECT_EQ(table.lane_of("get_download_cache"), Lane::Concurrent);
    // "another game" is 12 bytes and "not ours" 8: the count covers the whole folder, foreign
    // files included.
    EXPECT_EQ(invoke("get_download_cache").value, (json{{"bytes", 12 + 8}}));
    fs::remove_all(dir.parent_path());
    EXPECT_EQ(invoke("get_download_cache").value, (json{{"bytes", 0}})) << "no folder: nothing held";
}

TEST_F(DownloadQueue, AtStartThePartialArchivesNoRunOwnsAreDroppedAndThoseOfFailedRunsKept) {
    // Id 0 is no game of this test; it is used to get at the folder that partial archives share.
    const fs::path dir = partial(0).parent_path();
    const auto paused_queue = [&](std::uint32_t id) {
        install::InstallJob job{id, server.url(), (tmp.path() / std::to_string(id)).string(), false, "G"};
        // Written with the host's own queue_to_text, so the file has the format restore() expects.
        // The run is paused so that restoring it starts no download.
        return install::queue_to_text({{job, nullptr, install::QueueState::Paused}});
    };
    struct Case {
        const char* what;
        std::optional<std::string> queue;  // none: no queue file
        std::set<std::string> left;
    };
    const std::set<std::string> files71{"vidadavevuz_game_71.zip", "vidadavevuz_game_71.json",
                                        "vidadavevuz_game_71.parts", "notes.txt"};
    const Case cases[] = {
        {"a paused run keeps its own",
         paused_queue(72),
         {"vidadavevuz_game_72.zip", "vidadavevuz_game_72.json", "vidadavevuz_game_72.parts", "notes.txt"}},
        {"a run that failed by itself left its own for a later run", install::queue_to_text({}, {71}), files71},
        {"no queue: none is owned", std::nullopt, {"notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(state);
        fs::remove_all(dir);
        // Both games get the same three files in each round, so what differs between the rounds is
        // the queue file. With 72 paused, 71's files go; with 71 listed as kept, 72's go; without
        // a queue both go.
        for (const std::uint32_t id : {71u, 72u}) {
            const std::string base = "vidadavevuz_game_" + std::to_string(id);
            for (const char* ext : {".zip", ".json", ".parts"}) test::write_bytes(dir / (base + ext), kArchive.substr(0, 100));
        }
        // A discarded archive is removed in the three cases, whoever owns the rest.
        test::write_bytes(dir / "vidadavevuz_game_73.zip.discarded", "left by a crash");
        test::write_bytes(dir / "notes.txt", "not ours");
        if (c.queue) test::write_bytes(state / install::kQueueFileName, *c.queue);

        test::RecordingEventSink later;
        install::InstallRuns restarted(state);
        restarted.restore(later);
        restarted.wait_idle();  // the clean-up's thread has ended
        EXPECT_EQ(test::files_in(dir), c.left);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadQueue, TheLimitHoldsTheDownloadBackAndIsKept) {
    EXPECT_EQ(invoke("get_download_settings").value, (json{{"bytesPerSecond", 0}}));
    EXPECT_FALSE(invoke("set_download_limit", {{"bytesPerSecond", -5}}).ok);
    EXPECT_FALSE(invoke("set_download_limit", {{"bytesPerSecond", "fast"}}).ok);
    constexpr std::uint64_t kLimit = 300000;
    ASSERT_EQ(invoke("set_download_limit", {{"bytesPerSecond", kLimit}}).value, true);
    EXPECT_EQ(invoke("get_download_settings").value, (json{{"bytesPerSecond", kLimit}}));
    // A second InstallRuns over the same folder reads the setting from disk, which stands in for a
    // restart.
    EXPECT_EQ(install::InstallRuns(state).download_limit(), kLimit) << "kept for the next start";

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(invoke("install_game", install_args(21)).ok);
    ASSERT_TRUE(finished(events, 21));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto mine = test::events_of(events.events(), 21);
    ASSERT_TRUE(mine.done());
    expect_installed(21);
    // The bucket may lend its fill at the start and leave its slack unpaid at the end;
    // the rest cannot arrive faster than the limit.
    const double least =
        static_cast<double>(kArchive.size() - install::RateLimit::burst(kLimit) - install::RateLimit::slack(kLimit)) /
        kLimit;
    // The archive is a little over 600000 bytes, so at 300000 bytes a second it would need about 2
    // seconds; burst and slack come off that. The further 2 percent is tolerance.
    EXPECT_GE(elapsed, least * 0.98);

    // The download's progress tells the bytes, and a rate once one is measured.
    bool rated = false;
    for (const auto& e : mine.events) {
        if (e.payload["stage"] != "downloading" || !e.payload.contains("bytes_done")) continue;
        EXPECT_LE(e.payload["bytes_done"].get<std::uint64_t>(), kArchive.size());
        if (e.payload["bytes_total"] != 0) EXPECT_EQ(e.payload["bytes_total"], kArchive.size());
        if (!e.payload["bytes_per_second"].is_null()) {
            rated = true;
            EXPECT_GT(e.payload["bytes_per_second"].get<std::uint64_t>(), 0u);
            EXPECT_TRUE(e.payload["seconds_left"].is_number_unsigned()) << e.payload.dump();
        }
    }
    // Without this the loop would pass even if no event had carried a rate.
    EXPECT_TRUE(rated);

    ASSERT_EQ(invoke("set_download_limit", {{"bytesPerSecond", 0}}).value, true);
    EXPECT_EQ(install::InstallRuns(state).download_limit(), 0u);
}

TEST(TransferRate, UnknownUntilAStretchIsMeasuredThenSmoothed) {
    install::TransferRate rate;
    // A made-up time base: samples carry their own times, so the test needs no waiting and does
    // not depend on the machine's speed.
    const auto t0 = std::chrono::steady_clock::time_point{};
    rate.sample(0, t0);
    rate.sample(1000, t0 + 100ms);
    // 100 ms is too short a stretch to give a rate, so the result is still empty.
    EXPECT_FALSE(rate.bytes_per_second());
    // Measured from the first sample: 100000 bytes in one second. The sample at 100 ms did not
    // start a new stretch, or the result would be 99000 / 0.9 = 110000.
    rate.sample(100000, t0 + 1s);
    ASSERT_TRUE(rate.bytes_per_second());
    EXPECT_DOUBLE_EQ(*rate.bytes_per_second(), 100000.0);
    rate.sample(300000, t0 + 2s);  // 200000 in the last second: the rate moves towards it
    EXPECT_GT(*rate.bytes_per_second(), 100000.0);
    EXPECT_LT(*rate.bytes_per_second(), 200000.0);
    // The count falls from 300000 to 10. Taken as a difference it would be negative, so the sample
    // begins a new stretch instead.
    rate.sample(10, t0 + 3s);  // the download started over: measured anew, the old rate kept
    EXPECT_TRUE(rate.bytes_per_second());
}

TEST_F(DownloadQueue, ARestartContinuesTheActiveDownloadFromItsPartialArchive) {
    server.pace(4096, 20ms);
    json args = install_args(31);
    // The record has to survive the queue file: it goes in here and comes back with the last event
    // after the restart.
    args["record"] = {{"id", 31}, {"title", "Game 31"}, {"installPath", "C:\\Games\\31"}};
    ASSERT_TRUE(invoke("install_game", args).ok);
    ASSERT_TRUE(downloading(events, 31));
    // The queue file as a killed launcher leaves it, with a paused run behind.
    json left = queue_file();
    ASSERT_EQ(left["runs"].size(), 1u);
    EXPECT_EQ(left["runs"][0]["state"], "active");
    // The second run is a copy of the first with its id and state changed. It has to come through
    // the restart still paused, without a request to the server.
    json paused = left["runs"][0];
    paused["gameId"] = 32;
    paused["state"] = "paused";
    left["runs"].push_back(paused);
    // Pausing the run keeps its partial archive, as the kill would.
    ASSERT_EQ(invoke("pause_install", {{"gameId", 31}}).value, true);
    // The length read next is final once no run is writing; it is compared with the Range header
    // further on.
    runs->wait_idle();
    const std::string kept = test::read_bytes(partial(31));
    ASSERT_GT(kept.size(), 0u);
    runs->wait_saved();  // the pause is written: nothing overwrites what the kill left
    test::write_bytes(state / install::kQueueFileName, left.dump());

    server.pace(65536, 0ms);
    test::RecordingEventSink later;
    install::InstallRuns restarted(state);
    restarted.restore(later);
    ASSERT_TRUE(finished(later, 31));
    const auto mine = test::events_of(later.events(), 31);
    ASSERT_TRUE(mine.done());
    EXPECT_EQ(mine.events.back().payload["record"], args["record"]) << "the page stores it";
    expect_installed(31);
    const auto requests = server.download_requests();
    ASSERT_EQ(requests.size(), 2u) << "the paused run stays paused";
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept.size()) + "-");
    // If-Range makes the server send the whole archive when it has changed, so the kept bytes are
    // not joined to the rest of a different file.
    EXPECT_FALSE(requests[1].if_range.empty());
    const json listing = restarted.queue();
    ASSERT_EQ(queue_ids(listing), (std::vector<std::uint32_t>{32}));
    EXPECT_EQ(listing[0]["state"], "paused");
    EXPECT_TRUE(restarted.cancel(32));
    restarted.wait_idle();
}

TEST_F(DownloadQueue, ADamagedOrOlderQueueFileIsSetAsideAndNothingIsLost) {
    const std::string kPartial = kArchive.substr(0, 1000);
    const std::string cases[] = {
        "{\"format\":1,\"runs\":[{\"gameId\":5",                                        // cut short
        "{\"runs\":[]}",                                                               // before formats
        "{\"format\":99,\"runs\":[]}",                                                 // a newer one
        "{\"format\":1,\"runs\":[{\"gameId\":\"five\"}]}",                             // wrong types
        "{\"format\":1,\"runs\":[{\"gameId\":5,\"downloadUrl\":\"u\",\"installPath\":\"p\","
        "\"createShortcut\":false,\"gameTitle\":\"t\",\"state\":\"sleeping\"}]}",       // unknown state
        "[1,2,3]",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        test::write_bytes(partial(5), kPartial);
        test::write_bytes(state / install::kQueueFileName, text);
        test::RecordingEventSink later;
        install::InstallRuns restarted(state);
        restarted.restore(later);
        EXPECT_EQ(restarted.queue(), json::array());
        EXPECT_TRUE(later.events().empty());
        // Unlike a missing queue file, after which unowned partial archives are dropped, an
        // unreadable one leaves them alone: it may have listed a run that owns them.
        EXPECT_EQ(test::read_bytes(partial(5)), kPartial);
        EXPECT_FALSE(fs::exists(state / install::kQueueFileName));
        // The cases share one folder, so from the second round on a .bak is already there and has
        // to be replaced.
        EXPECT_EQ(test::read_bytes(state / (std::string(install::kQueueFileName) + ".bak")), text);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadQueue, NoCommandAndNoDoneWaitsForAFlushToTheDisk) {
    // Every flush is held from the first one on, for as long as the test runs: an
    // answer that waited for one would never come.
    HeldFlushes flushes;
    register_game_data_commands(table);
    CommandLanes lanes(table, ctx);
    const auto answer = [&](const std::string& name, json args) -> std::optional<CommandResult> {
        // The promise is shared with the callback, which may still run after a time-out here has
        // ended this function.
        auto told = std::make_shared<std::promise<CommandResult>>();
        auto result = told->get_future();
        lanes.submit(name, std::move(args), [told](CommandResult r) { told->set_value(std::move(r)); });
        // An empty optional means no answer within 30 seconds; a command that answered with an
        // error is still an answer.
        if (result.wait_for(30s) != std::future_status::ready) return std::nullopt;
        return result.get();
    };

    ASSERT_TRUE(answer("install_game", install_args(91)));
    ASSERT_TRUE(flushes.wait_holding()) << "the queue file's flush";
    ASSERT_TRUE(finished(events, 91));
    EXPECT_TRUE(test::events_of(events.events(), 91).done()) << "told while the flush is held";
    expect_installed(91);

    server.pace(4096, 20ms);
    ASSERT_TRUE(answer("install_game", install_args(92)));
    ASSERT_TRUE(downloading(events, 92));
    // cancel_install stands last because the commands on a run before it need 92 to be there, and
    // resume follows pause for a like reason.
    const std::pair<const char*, json> commands[] = {
        {"install_queue", json::object()},
        {"pause_install", {{"gameId", 92}}},
        {"resume_install", {{"gameId", 92}}},
        {"move_install", {{"gameId", 92}, {"position", 0}}},
        {"set_download_limit", {{"bytesPerSecond", 0}}},
        {"save_game_data", {{"gameId", 92}, {"data", "{\"installed\": true}"}}},
        {"cancel_install", {{"gameId", 92}}},
    };
    for (const auto& [name, args] : commands) {
        const auto result = answer(name, args);
        ASSERT_TRUE(result) << name << " waited for a flush";
        // ok says that the command ran; move_install may still answer false, which is not looked
        // at here.
        EXPECT_TRUE(result->ok) << name << ": " << result->error;
        // Shows that the answer came while a flush was still held, not because it had ended.
        EXPECT_TRUE(flushes.holding()) << name;
    }
    ASSERT_TRUE(finished(events, 92));
    EXPECT_EQ(test::events_of(events.events(), 92).kind(), "cancelled");

    flushes.release();
    runs->wait_idle();
    EXPECT_EQ(queue_file()["runs"], json::array()) << "written in the end";
    // The data went in as JSON text and is stored as an object under the game's id, written as a
    // string key.
    EXPECT_EQ(json::parse(ctx.games.load().value_or("")), (json{{"92", {{"installed", true}}}}));
}
