// A failed fresh install leaves the install folder as it found it, whether the entry
// that fails is met while the archive arrives or after; a failed update over a
// recorded install keeps the installed files.
#include <gtest/gtest.h>

#include "folder_snapshot.hpp"
#include "incompressible_bytes.hpp"
#include "install/install_job.hpp"
#include "install_events.hpp"
#include "range_archive_server.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;

namespace {

// Shared by the good and the bad archive, so both carry the same contents and differ only in the
// damaged checksum.
const std::string kFirst = test::incompressible_bytes(100000, 11);
const std::string kLast = test::incompressible_bytes(400000, 12);

// The damaged entry comes last, so first.bin and bin/ can already be on disk when its checksum
// fails, and the clean-up has something to undo.
std::string archive_with_bad_last_entry() {
    test::FixtureEntry bad{"bin/last.bin", kLast, 0};
    bad.corrupt_crc = true;
    return test::build_zip({{"first.bin", kFirst, 0}, {"bin/", "", 0}, bad});
}

class FailedInstall : public ::testing::Test {
protected:
    // The sink is local to one run, so the event counts of a second run do not include those of
    // the first.
    test::InstallEvents run(Server& server, std::uint32_t game) {
        test::RecordingEventSink sink;
        install::InstallOptions options;
        options.retry_backoff.clear();
        // Reports 2^40 bytes, 1 TiB, free for every path, so the real disk's space cannot decide
        // the outcome.
        options.free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return 1ull << 40; };
        install::run_install_job({game, server.url(), dest.string(), false, "G"}, sink, options);
        return {sink.events()};
    }

    test::TempDir tmp;
    // Both variables point into tmp, which has to be declared first because members are
    // initialised in order.
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    fs::path dest = tmp.path() / "Games" / "Game";
};

}  // namespace

TEST_F(FailedInstall, AFreshInstallThatFailsLeavesTheFolderAsItWas) {
    struct Case {
        const char* what;
        bool ranges;
        bool folder_exists;
    };
    const Case cases[] = {
        {"new folder, ranges", true, false},
        {"new folder, no ranges", false, false},
        {"chosen folder with a file of its own, ranges", true, true},
        {"chosen folder with a file of its own, no ranges", false, true},
    };
    // Raised before each run, so the cases use ids 51 to 54 and no case looks like an update of an
    // earlier one.
    std::uint32_t game = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp.path() / "Games");
        std::map<std::string, std::string> before;
        if (c.folder_exists) {
            test::write_bytes(dest / "notes.txt", "mine");
            before = test::folder_snapshot(dest);
        }
        Server server(Server::version(archive_with_bad_last_entry(), "\"b1\""));
        server.ignore_ranges(!c.ranges);
        const auto events = run(server, ++game);
        EXPECT_EQ(events.count("install_error"), 1);
        EXPECT_NE(events.error().find("\"bin/last.bin\""), std::string::npos) << events.error();
        // A folder that was there must match its snapshot; otherwise even the parent Games, which
        // the run would have to create, must be gone.
        if (c.folder_exists) EXPECT_EQ(test::folder_snapshot(dest), before);
        else EXPECT_FALSE(fs::exists(tmp.path() / "Games")) << "the folders the run made are gone";
    }
}

TEST_F(FailedInstall, AnUpdateThatFailsKeepsTheInstalledFiles) {
    const std::string v1 = test::build_zip({{"first.bin", kFirst, 0}, {"bin/", "", 0}, {"bin/last.bin", kLast, 0}});
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "ranges" : "no ranges");
        fs::remove_all(tmp.path() / "Games");
        Server server(Server::version(v1, "\"u1\""));
        // This install has to succeed first: the second run, with the same id 60 and the same
        // folder, then counts as an update.
        ASSERT_TRUE(run(server, 60).done());
        server.serve(Server::version(archive_with_bad_last_entry(), "\"u2\""));
        server.ignore_ranges(!ranges);
        const auto events = run(server, 60);
        EXPECT_EQ(events.count("install_error"), 1);
        EXPECT_TRUE(fs::exists(dest / "first.bin"));
        EXPECT_TRUE(fs::exists(dest / "bin" / "last.bin"));
    }
}
