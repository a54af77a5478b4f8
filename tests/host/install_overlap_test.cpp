// Installs that unpack while the archive arrives: entries are on disk before the
// download ends, they are checked against the central directory once it has, and a
// download that starts over from zero leaves nothing of the bytes it dropped.
#include <gtest/gtest.h>

#include <thread>

#include "incompressible_bytes.hpp"
#include "folder_snapshot.hpp"
#include "install/install_job.hpp"
#include "install_events.hpp"
#include "range_archive_server.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;
using namespace std::chrono_literals;

namespace {

// Polls every 5 ms for up to 30 seconds. The call after the loop gives the condition one last try
// if the deadline passed during a sleep. It returns false instead of failing the test, so the
// caller can still join its thread.
template <class Pred>
bool eventually(Pred pred) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// The sizes decide where the halfway point falls: in an archive of about 1,000,000 bytes it lies
// near 500,000, well past first.bin and inside last.bin. Incompressible contents keep this true
// when last.bin is deflated.
const std::string kFirst = test::incompressible_bytes(100000, 1);
const std::string kLast = test::incompressible_bytes(900000, 2);

}  // namespace

class OverlappedInstall : public ::testing::Test {
protected:
    // Five retries a millisecond apart keep the tests quick, and the free space is a fixed 2^40
    // bytes, so the real disk has no say.
    install::InstallOptions plenty_of_room() {
        install::InstallOptions o;
        o.retry_backoff.assign(5, 1ms);
        o.free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return 1ull << 40; };
        return o;
    }

    test::TempDir tmp;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    fs::path dest = tmp.path() / "Games" / "Game";
    install::InstallOptions options = plenty_of_room();
};

TEST_F(OverlappedInstall, EntriesAreOnDiskBeforeTheDownloadEnds) {
    const std::string archive = test::build_zip({{"first.bin", kFirst, 0}, {"bin/", "", 0}, {"bin/last.bin", kLast, 8}});
    Server server(Server::version(archive, "\"v1\""));
    // The server holds still after the first half until the client gives up on it, then
    // the client resumes: meanwhile the first entry must be unpacked.
    server.stall_once_at(archive.size() / 2);
    // How long the client waits on the silent server. It is also the time the test has to see
    // first.bin on disk and take its readings before the download goes on.
    options.wait = 2s;
    test::RecordingEventSink sink;
    std::thread run([&] { install::run_install_job({31, server.url(), dest.string(), false, "G"}, sink, options); });

    // Existence is tested first because file_size throws for a missing file; the size check spares
    // reading a file that is still being written.
    const bool early = eventually([&] {
        return fs::exists(dest / "first.bin") && fs::file_size(dest / "first.bin") == kFirst.size() &&
               test::read_bytes(dest / "first.bin") == kFirst;
    });
    // The byte count and the events are taken before the join, which lets the job run to its end
    // and would make both useless as evidence.
    const std::uint64_t sent_then = server.download_bytes_sent();
    const test::InstallEvents before{sink.events()};
    run.join();

    // Checked only after the join: leaving the test with the thread still joinable would end the
    // whole process.
    EXPECT_TRUE(early);
    EXPECT_LT(sent_then, archive.size()) << "the first entry was written while the archive arrived";
    EXPECT_EQ(before.count("install_progress") - static_cast<long>(before.percents("downloading").size()), 0)
        << "no extracting event before the download is complete";

    const test::InstallEvents after{sink.events()};
    ASSERT_TRUE(after.done()) << after.error();
    EXPECT_EQ(after.percents("extracting"), std::vector<int>{99});
    EXPECT_EQ(after.percents("done"), std::vector<int>{100});
    EXPECT_EQ(test::read_bytes(dest / "bin/last.bin"), kLast);
    const auto requests = server.download_requests();
    ASSERT_EQ(requests.size(), 2u);
    // 206 means the server sent only the rest. A 200 would have meant the whole archive again.
    EXPECT_EQ(requests[1].status, 206) << "the resumed download kept the streamed entries";
}

TEST_F(OverlappedInstall, AnEntryThatDisagreesWithTheDirectoryIsOneErrorNamingIt) {
    // The local header says bin/other.bin while the central directory says bin/last.bin. The
    // directory stands at the end of a zip, so the mismatch cannot be known while the entry
    // streams in.
    test::FixtureEntry odd{"bin/last.bin", kLast, 0};
    odd.local_name = "bin/other.bin";
    const std::string archive = test::build_zip({{"first.bin", kFirst, 0}, {"bin/", "", 0}, odd});
    Server server(Server::version(archive, "\"v1\""));
    test::RecordingEventSink sink;
    install::run_install_job({32, server.url(), dest.string(), false, "G"}, sink, options);
    const test::InstallEvents events{sink.events()};
    EXPECT_EQ(events.count("install_error"), 1);
    EXPECT_NE(events.error().find("\"bin/last.bin\""), std::string::npos) << events.error();
    EXPECT_FALSE(events.done());
    // The job reached the extracting stage before failing, so the error comes from the check after
    // the download.
    EXPECT_EQ(events.percents("extracting"), std::vector<int>{99});
}

TEST_F(OverlappedInstall, ADownloadThatStartsOverDropsWhatWasStreamed) {
    // The first version is about 1,200,000 bytes, so the drop at half, near 600,000, leaves
    // old_only.bin complete and last.bin partly received. Both have to go.
    const std::string only_in_v1 = test::incompressible_bytes(300000, 3);
    const std::string v1 = test::build_zip({{"old_only.bin", only_in_v1, 0}, {"bin/last.bin", kLast, 0}});
    const std::string v2 = test::build_zip({{"first.bin", kFirst, 0}, {"bin/last.bin", kLast, 8}});
    Server server(Server::version(v1, "\"v1\""));
    // Dropped after old_only.bin arrived; the retry finds a new version, sent whole.
    server.drop_at(v1.size() / 2, 1, Server::version(v2, "\"v2\""));
    test::RecordingEventSink sink;
    install::run_install_job({33, server.url(), dest.string(), false, "G"}, sink, options);
    const test::InstallEvents events{sink.events()};
    ASSERT_TRUE(events.done()) << events.error();
    const auto requests = server.download_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].status, 200);

    // The whole folder is compared, so a leftover old_only.bin would show. "bin/" is expected
    // although the second archive has no entry for it, as the parent of last.bin.
    const std::map<std::string, std::string> expected{
        {"first.bin", kFirst}, {"bin/", ""}, {"bin/last.bin", kLast}};
    EXPECT_EQ(test::folder_snapshot(dest), expected) << "nothing of the first version stays";
}
