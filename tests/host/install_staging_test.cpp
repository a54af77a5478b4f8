// Updates that leave the installed game alone until the new version is complete: a
// server that answers 200 to every range with the update paused at half and then
// cancelled, dropped connections, a partial update that falls back to a whole
// download, a move of the swap that fails, and a launcher killed at half or in the
// middle of the swap and started again. Each compares whole trees, byte for byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "folder_snapshot.hpp"
#include "incompressible_bytes.hpp"
#include "install/install_job.hpp"
#include "install/install_runs.hpp"
#include "install_events.hpp"
#include "range_archive_server.hpp"
#include "test_support.hpp"
#include "update/manifest.hpp"
#include "update/staging.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;
using Tree = std::map<std::string, std::string>;

namespace {

constexpr int kFiles = 16;
constexpr std::size_t kFileSize = 256 * 1024;
constexpr std::uint32_t kGameId = 41;

// A game of kFiles files in two folders; `changed` lists files whose content differs.
// The first version also has a file that later ones drop.
std::vector<test::FixtureEntry> game(std::initializer_list<int> changed = {}, std::uint32_t version = 1) {
    std::vector<test::FixtureEntry> entries{{"data/", "", 0}, {"bin/", "", 0}};
    for (int i = 0; i < kFiles; ++i) {
        const bool differs = std::find(changed.begin(), changed.end(), i) != changed.end();
        const std::string name = (i % 2 ? "data/part" : "bin/part") + std::to_string(i) + ".bin";
        entries.push_back({name, test::incompressible_bytes(kFileSize, i * 100 + (differs ? version : 0)),
                           std::uint16_t(i % 2 ? 8 : 0)});
    }
    if (version == 1) entries.push_back({"docs/only_in_v1.txt", "dropped by the next version", 0});
    return entries;
}

template <class Pred>
bool eventually(Pred pred) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// The tree without the staging folder: what the player and the game see.
Tree live_part(Tree tree) {
    std::erase_if(tree, [](const auto& item) { return item.first.rfind(".orv-update/", 0) == 0; });
    return tree;
}

// This test program again, running one test of the child suite below, with `env` added.
// Its output goes to `log`.
class ChildRun {
public:
    ChildRun(const std::string& test, const std::vector<std::string>& env_added, const fs::path& log) {
        std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=StagedUpdateChild." + test,
                                      "--gtest_also_run_disabled_tests"};
        std::vector<std::string> env(env_added);
        for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first of a name wins
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ != 0) return;
        // The child: only calls that are safe after fork() in a threaded process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out < 0) _exit(127);
        dup2(out, 1);
        dup2(out, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ~ChildRun() { kill(); }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // Kills it at once (as the system kills a launcher) and waits for its end.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        wait();
    }
    // Waits for its end; the wait status.
    int wait() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

class StagedUpdate : public ::testing::Test {
protected:
    install::InstallOptions quick() {
        install::InstallOptions o;
        o.retry_backoff.clear();
        return o;
    }
    test::InstallEvents install(const std::string& url, const fs::path& into, install::InstallOptions o = {},
                                std::uint32_t id = kGameId) {
        test::RecordingEventSink sink;
        install::run_install_job({id, url, into.string(), false, "Game"}, sink, o);
        return {sink.events()};
    }
    // Installs the first version with a saved game of the player's beside it.
    Tree install_first(const fs::path& into, std::uint32_t id = kGameId) {
        EXPECT_TRUE(install(server.url(), into, {}, id).done());
        test::write_bytes(into / "saves" / "slot1.sav", "player's own file");
        return test::folder_snapshot(into);
    }
    // What an update to `v` must leave: a fresh install of it, with the player's file.
    Tree updated_to(const Server::Version& v) {
        Server other(v);
        const fs::path folder = tmp.path() / ("fresh" + std::to_string(++fresh_count));
        EXPECT_TRUE(install(other.url(), folder, {}, 900 + fresh_count).done());
        test::write_bytes(folder / "saves" / "slot1.sav", "player's own file");
        return test::folder_snapshot(folder);
    }
    std::string manifest_etag(const fs::path& folder) {
        const auto lookup = install::load_manifest(folder);
        return lookup.state == install::ManifestLookup::State::Present ? lookup.manifest.archive.etag : "none";
    }
    // Waits until the run's download has passed `percent`.
    static bool downloaded(test::RecordingEventSink& sink, std::uint32_t id, int percent) {
        return sink.wait_for(
            [&](const test::EventList& all) {
                const auto percents = test::events_of(all, id).percents("downloading");
                return !percents.empty() && percents.back() >= percent;
            },
            120s);
    }

    test::TempDir tmp;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    fs::path dest = tmp.path() / "Games" / "Game";
    fs::path state = tmp.path() / "state";
    Server::Version v1 = Server::version(test::build_zip(game()), "\"v1\"");
    Server::Version v2 = Server::version(test::build_zip(game({1, 7, 8, 14}, 2)), "\"v2\"");
    Server server{v1};
    int fresh_count = 0;
};

TEST_F(StagedUpdate, AServerIgnoringRangesPausedAtHalfThenCancelledLeavesTheOldTree) {
    const Tree old = install_first(dest);
    server.serve(v2);
    server.ignore_ranges(true);
    server.pace(16384, 2ms);

    test::RecordingEventSink sink;
    install::InstallRuns runs;
    ASSERT_TRUE(runs.start({kGameId, server.url(), dest.string(), false, "Game"}, sink));
    ASSERT_TRUE(downloaded(sink, kGameId, 50));
    // Half the new archive is in and unpacked while it arrives, beside the game.
    EXPECT_TRUE(eventually([&] {
        return test::read_bytes(install::staging_folder(dest) / "files" / "data" / "part1.bin") ==
               test::incompressible_bytes(kFileSize, 100 + 2);
    })) << "the stream writes the new files into the staging folder";
    EXPECT_EQ(live_part(test::folder_snapshot(dest)), old);

    ASSERT_TRUE(runs.pause(kGameId));
    runs.wait_idle();
    EXPECT_EQ(runs.queue()[0]["state"], "paused");
    EXPECT_EQ(test::folder_snapshot(dest), old) << "nothing of the new version stays, not even its staging folder";
    EXPECT_EQ(manifest_etag(dest), "\"v1\"");

    ASSERT_TRUE(runs.cancel(kGameId));
    runs.wait_idle();
    EXPECT_EQ(test::folder_snapshot(dest), old);
    EXPECT_EQ(manifest_etag(dest), "\"v1\"");
    EXPECT_FALSE(fs::exists(test::partial_archive_path(tmp.path() / "cache", kGameId)));
}

TEST_F(StagedUpdate, ADroppedConnectionMidUpdateLeavesTheOldTree) {
    const struct {
        const char* label;
        bool ranges;  // the update fetches ranges, is dropped in one, and falls back to a whole download
    } cases[] = {{"partial update, then the whole download", true}, {"a server that ignores ranges", false}};
    std::uint32_t id = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ++id;
        const fs::path folder = tmp.path() / "Games" / std::to_string(id);
        Server s(v1);
        const Tree old = [&] {
            EXPECT_TRUE(install(s.url(), folder, {}, id).done());
            return test::folder_snapshot(folder);
        }();
        s.serve(v2);
        s.ignore_ranges(!c.ranges);
        // The middle of the archive lies in the changed entries 7 and 8; every try is dropped there.
        s.drop_at(v2.body->size() / 2, 100);
        const auto events = install(s.url(), folder, quick(), id);
        EXPECT_EQ(events.error().rfind("Ошибка скачивания: ", 0), 0u) << events.error();
        const auto requests = s.requests();
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.status == 200; }))
            << "a whole download was tried";
        EXPECT_EQ(test::folder_snapshot(folder), old);
        EXPECT_EQ(manifest_etag(folder), "\"v1\"");
    }
}

TEST_F(StagedUpdate, APartialUpdateThatFallsBackToAWholeDownloadEndsWithTheNewTree) {
    install_first(dest);
    server.serve(v2);
    server.drop_at(v2.body->size() / 2);  // once, in the range of entries 7 and 8
    const auto events = install(server.url(), dest, quick());
    ASSERT_TRUE(events.done()) << events.error();
    const auto requests = server.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.status == 200; }));
    // The dropped file goes, the player's stays, and no staging folder is left.
    EXPECT_EQ(test::folder_snapshot(dest), updated_to(v2));
    EXPECT_FALSE(fs::exists(dest / "docs" / "only_in_v1.txt"));
    EXPECT_EQ(manifest_etag(dest), "\"v2\"");
}

TEST_F(StagedUpdate, AMoveThatFailsPutsEveryMovedFileBack) {
    const Tree before = [&] {
        install_first(dest);
        // The player's file where the new version needs a folder.
        test::write_bytes(dest / "extra", "player's file");
        return test::folder_snapshot(dest);
    }();
    auto entries = game({1, 7}, 2);
    entries.push_back({"extra/new.bin", "new in v2", 0});
    server.serve(Server::version(test::build_zip(entries), "\"v2\""));
    const auto events = install(server.url(), dest, quick());
    EXPECT_FALSE(events.done());
    EXPECT_EQ(events.count("install_error"), 1);
    EXPECT_NE(events.error().find("(os error "), std::string::npos) << events.error();
    EXPECT_EQ(test::folder_snapshot(dest), before) << "data/part1.bin and data/part7.bin moved back";
    EXPECT_EQ(manifest_etag(dest), "\"v1\"");
}

// Run by the tests below in a child process: one update of kGameId into
// ORV_CHILD_DEST from ORV_CHILD_URL through a table of runs that keeps its queue in
// ORV_CHILD_STATE, as the launcher runs it. The parent kills it on the way.
TEST(StagedUpdateChild, DISABLED_RunsTheUpdate) {
    const char* url = std::getenv("ORV_CHILD_URL");
    const char* into = std::getenv("ORV_CHILD_DEST");
    const char* state = std::getenv("ORV_CHILD_STATE");
    ASSERT_TRUE(url && into && state);
    test::RecordingEventSink sink;
    install::InstallRuns runs{fs::path(state)};
    ASSERT_TRUE(runs.start({kGameId, url, into, false, "Game"}, sink));
    ASSERT_TRUE(sink.wait_for(test::install_finished(kGameId), 300s));
}

class KilledUpdate : public StagedUpdate {
protected:
    std::vector<std::string> child_env() {
        return {"ORV_CHILD_URL=" + server.url(), "ORV_CHILD_DEST=" + dest.string(), "ORV_CHILD_STATE=" + state.string()};
    }
    // A new launcher: the table of runs takes up the queue the killed one left.
    test::InstallEvents restart() {
        test::RecordingEventSink sink;
        install::InstallRuns restarted{state};
        restarted.restore(sink);
        EXPECT_TRUE(sink.wait_for(test::install_finished(kGameId), 120s));
        restarted.wait_idle();
        return test::events_of(sink.events(), kGameId);
    }
};

TEST_F(KilledUpdate, AKillAtHalfKeepsTheOldTreeAndTheRestartCompletesTheUpdate) {
    const Tree old = install_first(dest);
    server.serve(v2);
    server.ignore_ranges(true);
    server.pace(16384, 2ms);
    const std::uint64_t before = server.body_bytes_sent();
    {
        ChildRun child("DISABLED_RunsTheUpdate", child_env(), tmp.path() / "child.log");
        ASSERT_TRUE(eventually([&] { return server.body_bytes_sent() - before >= v2.body->size() / 2; }))
            << test::read_bytes(tmp.path() / "child.log");
        child.kill();
    }
    EXPECT_EQ(live_part(test::folder_snapshot(dest)), old);
    EXPECT_EQ(manifest_etag(dest), "\"v1\"");

    server.pace(65536, 0ms);
    const auto events = restart();
    ASSERT_TRUE(events.done()) << test::read_bytes(tmp.path() / "child.log");
    EXPECT_EQ(test::folder_snapshot(dest), updated_to(v2)) << "the leftover staging folder is gone too";
    EXPECT_EQ(manifest_etag(dest), "\"v2\"");
}

TEST_F(KilledUpdate, AKillDuringTheSwapIsFinishedByTheNextRun) {
    // A partial update of two files and one dropped file: each moves aside, then the
    // new one in, and the dropped one aside: renames 0 to 4.
    const auto small_change = Server::version(test::build_zip(game({3, 10}, 2)), "\"v2\"");
    const Tree expected = updated_to(small_change);
    for (int rename = 0; rename <= 4; ++rename) {
        SCOPED_TRACE("killed before rename " + std::to_string(rename));
        fs::remove_all(dest);
        fs::remove_all(state);
        server.serve(v1);
        install_first(dest);
        server.serve(small_change);
        auto env = child_env();
        env.push_back("ORV_TEST_KILL_SWAP_AT=" + std::to_string(rename));
        const fs::path log = tmp.path() / ("child" + std::to_string(rename) + ".log");
        const int status = ChildRun("DISABLED_RunsTheUpdate", env, log).wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 86) << "status " << status << ": " << test::read_bytes(log);
        // The record changes only once the swap is through.
        EXPECT_EQ(manifest_etag(dest), "\"v1\"");

        const std::uint64_t sent = server.body_bytes_sent();
        const auto events = restart();
        ASSERT_TRUE(events.done()) << events.error();
        EXPECT_EQ(test::folder_snapshot(dest), expected);
        EXPECT_EQ(manifest_etag(dest), "\"v2\"");
        // The swap was finished from the staged files: the run found nothing left to fetch.
        EXPECT_LE(server.body_bytes_sent() - sent, 128u * 1024u);
    }
}
