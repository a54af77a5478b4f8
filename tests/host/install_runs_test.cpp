// One run per game, cancelling a run while it downloads or unpacks, install_status,
// and failures that name their own game, through the page's commands and the job.
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "install/install_job.hpp"
#include "install/install_runs.hpp"
#include "unpack/unpack.hpp"
#include "install_events.hpp"
#include "range_archive_server.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

#include <string_view>
#include <thread>

using namespace orv;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;

namespace {

const std::string kGame = test::sample_text(500000, 21);
const std::string kArchive = test::build_zip({{"game.exe", kGame, 0}, {"readme.txt", "hello", 8}});

// The page's side: the command table with a recording context, and the cache folder
// and install folders in a temporary folder.
class InstallCommands : public ::testing::Test {
protected:
    InstallCommands() { register_install_commands(table); }
    // The runs a test started end before their events' sink and folders go.
    ~InstallCommands() override { t.state.installs.wait_idle(); }

    CommandResult invoke(const std::string& name, json args) { return table.dispatch(name, args, t.ctx); }
    json install_args(std::uint32_t id, const std::string& url) {
        return {{"gameId", id}, {"downloadUrl", url}, {"installPath", (tmp.path() / std::to_string(id)).string()},
                {"createShortcut", false}, {"gameTitle", "G"}};
    }
    // Waits until the game's run has reported some progress of its download.
    bool downloading(std::uint32_t id) {
        return t.events.wait_for([&](const test::EventList& all) {
            const auto percents = test::events_of(all, id).percents("downloading");
            return !percents.empty() && percents.back() > 0;
        });
    }
    bool finished(std::uint32_t id) { return t.events.wait_for(test::install_finished(id)); }
    test::InstallEvents events(std::uint32_t id) { return test::events_of(t.events.events(), id); }

    test::TempDir tmp;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    CommandTable table;
    test::TestContext t;
    Server server{Server::version(kArchive, "\"r1\"")};
};

// Passes the archive on and, once armed, raises `stop` when a block of data past
// `trip_at` is read (local headers are small and do not count: workers read them all
// before the first entry starts).
class TrippingSource : public install::MemoryArchiveSource {
public:
    // Asks to stop on the first block read from (trip_at, trip_end): reads of other
    // entries, or of the directory, never trip it.
    TrippingSource(const std::string& bytes, std::uint64_t trip_at, std::uint64_t trip_end, CancelToken& stop)
        : MemoryArchiveSource(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
          trip_at_(trip_at), trip_end_(trip_end), stop_(stop) {}
    std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) const override {
        if (armed && offset > trip_at_ && offset < trip_end_ && n >= 4096) stop_.cancel();
        return MemoryArchiveSource::read_at(offset, out, n);
    }
    bool armed = false;

private:
    std::uint64_t trip_at_;
    std::uint64_t trip_end_;
    CancelToken& stop_;
};

// Checks `pred` every 10 ms for up to 30 s; whether it became true.
template <class Pred>
bool eventually(Pred pred) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

}  // namespace

TEST_F(InstallCommands, StatusAndCancelAnswerAtOnceBesideEveryOtherCommand) {
    EXPECT_EQ(table.lane_of("cancel_install"), Lane::Immediate);
    EXPECT_EQ(table.lane_of("install_status"), Lane::Immediate);
    EXPECT_EQ(table.lane_of("install_game"), Lane::Ordered);
    // Nothing running: no status, nothing to cancel.
    EXPECT_EQ(invoke("install_status", {{"gameId", 300}}).value, nullptr);
    EXPECT_EQ(invoke("cancel_install", {{"gameId", 300}}).value, false);
    for (const char* name : {"cancel_install", "install_status"}) {
        const auto bad = invoke(name, {{"gameId", -1}});
        EXPECT_FALSE(bad.ok);
        EXPECT_NE(bad.error.find("gameId"), std::string::npos) << bad.error;
    }
}

TEST_F(InstallCommands, SecondRunOfAGameIsRefusedAndCancelStopsTheFirstFreeingItsArchive) {
    server.pace(2048, 50ms);  // about 40 KB/s: the run is still downloading when cancelled
    ASSERT_TRUE(invoke("install_game", install_args(301, server.url())).ok);
    ASSERT_TRUE(downloading(301));

    const auto status = invoke("install_status", {{"gameId", 301}}).value;
    EXPECT_EQ(status["stage"], "downloading");
    EXPECT_GT(status["percent"].get<int>(), 0);

    const auto again = invoke("install_game", install_args(301, server.url()));
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, "Установка уже идёт");
    EXPECT_EQ(server.download_requests().size(), 1u) << "the refused call starts nothing";

    EXPECT_EQ(invoke("cancel_install", {{"gameId", 301}}).value, true);
    ASSERT_TRUE(finished(301));
    const auto cancelled = events(301);
    EXPECT_EQ(cancelled.failure(), "Установка отменена");
    EXPECT_EQ(cancelled.kind(), "cancelled");
    EXPECT_EQ(t.events.events().back().name, "install_failed");
    long errors = 0;
    for (const auto& e : t.events.events())
        if (e.name == "install_error") {
            ++errors;
            EXPECT_EQ(e.payload, "Установка отменена");
        }
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(fs::exists(tmp.path() / "301"));
    const fs::path partial = test::partial_archive_path(tmp.path() / "cache", 301);
    EXPECT_EQ(test::files_in(partial.parent_path()), std::set<std::string>{}) << "the cancel freed the archive";

    // The run is over: nothing to cancel, no status, and the next install_game starts over.
    EXPECT_EQ(invoke("cancel_install", {{"gameId", 301}}).value, false);
    EXPECT_EQ(invoke("install_status", {{"gameId", 301}}).value, nullptr);
    server.pace(65536, 0ms);
    ASSERT_TRUE(invoke("install_game", install_args(301, server.url())).ok);
    ASSERT_TRUE(t.events.wait_for([](const test::EventList& all) {
        return test::events_of(all, 301).done();
    }));
    const auto requests = server.download_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "");
    EXPECT_EQ(test::read_bytes(tmp.path() / "301" / "game.exe"), kGame);
}

TEST_F(InstallCommands, FailureReachesOnlyItsOwnRun) {
    // 303 waits behind 302's download; pausing 302 lets 303 fail while 302 is mid-way.
    server.pace(2048, 50ms);
    ASSERT_TRUE(invoke("install_game", install_args(302, server.url())).ok);
    ASSERT_TRUE(downloading(302));
    ASSERT_TRUE(invoke("install_game", install_args(303, server.url() + "x")).ok);  // 404
    ASSERT_TRUE(invoke("pause_install", {{"gameId", 302}}).value.get<bool>());
    ASSERT_TRUE(finished(303));

    const auto failed = events(303);
    EXPECT_EQ(failed.failure(), "HTTP 404 Not Found: " + server.url() + "x");
    EXPECT_EQ(failed.kind(), "network");
    EXPECT_FALSE(events(302).done());
    EXPECT_EQ(events(302).failure(), "");
    EXPECT_NE(invoke("install_status", {{"gameId", 302}}).value, nullptr) << "the other run is still there";

    ASSERT_TRUE(invoke("resume_install", {{"gameId", 302}}).value.get<bool>());

    server.pace(65536, 0ms);
    ASSERT_TRUE(t.events.wait_for([](const test::EventList& all) { return test::events_of(all, 302).done(); }));
    EXPECT_EQ(test::read_bytes(tmp.path() / "302" / "readme.txt"), "hello");
}

TEST(InstallCancel, CancelWhileUnpackingEndsTheRunAndTheNextRunOnlyUnpacks) {
    test::TempDir tmp;
    test::ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "cache").string());
    test::ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    Server server(Server::version(kArchive, "\"r1\""));
    const fs::path dest = tmp.path() / "Game";

    // The player cancels as soon as the run says it is unpacking.
    CancelToken token;
    struct CancelOnExtracting : test::RecordingEventSink {
        CancelToken* token;
        void emit(const std::string& event, json payload) override {
            if (payload.is_object() && payload.value("stage", "") == "extracting") EXPECT_TRUE(token->cancel());
            RecordingEventSink::emit(event, std::move(payload));
        }
    } sink;
    sink.token = &token;
    install::InstallOptions options;
    options.cancel = &token;
    install::run_install_job({304, server.url(), dest.string(), false, "G"}, sink, options);
    const test::InstallEvents first{sink.events()};
    EXPECT_EQ(first.error(), "Установка отменена");
    EXPECT_EQ(first.count("install_error"), 1);
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(token.commit());

    test::RecordingEventSink next;
    install::run_install_job({304, server.url(), dest.string(), false, "G"}, next, {});
    ASSERT_TRUE(test::InstallEvents{next.events()}.done());
    EXPECT_EQ(test::read_bytes(dest / "game.exe"), kGame);
    EXPECT_EQ(server.download_bytes_sent(), kArchive.size()) << "the kept archive was not fetched again";
}

TEST(InstallCancel, UnpackingStopsInsideAnEntryWhenAsked) {
    // The stop comes from a read inside the big entry's data. One worker takes the
    // entries in order, so nothing after the stopped entry starts. With two, the other
    // worker unpacks the small entry alongside: depending on timing it is done, cut
    // short by the stop, or not begun, but it never holds anything but its own bytes.
    const std::string big(4 << 20, 'g');
    const std::string archive = test::build_zip({{"big.bin", big, 0}, {"after.txt", "after", 0}});
    for (const unsigned workers : {1u, 2u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        test::TempDir tmp;
        CancelToken stop;
        TrippingSource source(archive, big.size() / 2, big.size(), stop);
        const auto entries = install::read_central_directory(source);
        source.armed = true;
        install::UnpackOptions options;
        options.cancel = &stop;
        options.workers = workers;
        const auto result = install::unpack_archive(source, entries, tmp.path(), options);
        EXPECT_EQ(test::failure_of(result), "Установка отменена");
        const auto written = fs::file_size(tmp.path() / "big.bin");
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, big.size()) << "stopped between blocks, not at the end of the entry";
        if (workers == 1) EXPECT_FALSE(fs::exists(tmp.path() / "after.txt"));
        else if (fs::exists(tmp.path() / "after.txt"))
            EXPECT_TRUE(std::string_view("after").starts_with(test::read_bytes(tmp.path() / "after.txt")));
    }
}

TEST(InstallCancel, CancelDuringTheRetryWaitEndsTheRunAtOnce) {
    test::TempDir tmp;
    test::ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "cache").string());
    test::ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    Server server(Server::version(kArchive, "\"r1\""));
    server.drop_at(kArchive.size() / 2);
    // The sink first: the table, going first, waits for the run that uses the sink.
    test::RecordingEventSink sink;
    install::InstallRuns runs;
    install::InstallOptions options;
    options.retry_backoff.assign(5, std::chrono::hours(1));
    ASSERT_TRUE(runs.start({305, server.url(), (tmp.path() / "g").string(), false, "G"}, sink, options));
    // The drop has happened once the bytes before it are all sent.
    ASSERT_TRUE(eventually([&] { return server.download_bytes_sent() >= kArchive.size() / 2; }));
    EXPECT_TRUE(runs.cancel(305));
    ASSERT_TRUE(sink.wait_for(test::install_finished(305)));
    EXPECT_EQ(test::InstallEvents{sink.events()}.error(), "Установка отменена");
    EXPECT_EQ(runs.status(305), nullptr);
}
