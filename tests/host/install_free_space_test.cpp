// Free space: the sizes shown to the player, the check before downloading against the
// cache folder's disk and the check before unpacking against the install disk, with a
// fake free-space source; and installs onto a real small disk (a tmpfs) that the
// archive's files do not fit, unpacked while the archive arrives.
#include <gtest/gtest.h>

#include "install/install_job.hpp"
#include "install_events.hpp"
#include "messages.hpp"
#include "incompressible_bytes.hpp"
#include "platform/platform.hpp"
#include "range_archive_server.hpp"
#include "small_disk.hpp"
#include "test_support.hpp"
#include "unpack/space_needed.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// Packed with method 8, while data/level.pak is stored. Together with the 5 bytes of "level" it
// unpacks to 300005 bytes, the figure the install-disk refusal below expects; the folder entry
// adds nothing. It must stay defined above kArchive, which reads it during static initialisation.
const std::string kGame = test::sample_text(300000, 3);
const std::string kArchive = test::build_zip({{"game.exe", kGame, 8}, {"data/", "", 0}, {"data/level.pak", "level", 0}});

// Compares the paths as text, so neither has to exist. With base /t/cache, /t/cache/a gives "a"
// and passes, /t/cache itself gives "." and passes, and /t/Games gives "../Games" and fails. An
// empty result means no relative path could be formed.
bool is_under(const fs::path& p, const fs::path& base) {
    const auto rel = p.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

// The unit has to suit the rounded figure, not the raw byte count: 1023 MiB stays in megabytes,
// but one byte short of 1 GiB would round to 1024,0 and so moves up to gigabytes.
TEST(FreeSpaceText, SizesInGigabytesFromOneGibibyteUpElseMegabytes) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0,0 МБ"},
        {52428, "0,0 МБ"},                // 0.049 MiB
        {52429, "0,1 МБ"},                // 0.05 MiB rounds up
        {kMiB, "1,0 МБ"},
        {700 * kMiB + 300 * 1024, "700,3 МБ"},
        {1023 * kMiB, "1023,0 МБ"},
        {1024 * kMiB - 1, "1,0 ГБ"},      // would read 1024,0 МБ
        {kGiB, "1,0 ГБ"},
        {kGiB + kGiB / 2, "1,5 ГБ"},
        {25 * kGiB + 200 * kMiB, "25,2 ГБ"},
        {4096 * kGiB, "4096,0 ГБ"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(messages::format_size(bytes), text) << bytes;
    // The two sizes pick their units separately, so gigabytes and megabytes can meet in one
    // message.
    EXPECT_EQ(messages::not_enough_space(kGiB + kGiB / 2, 512 * kMiB),
              "Недостаточно места на диске: нужно 1,5 ГБ, свободно 512,0 МБ");
}

TEST(FreeSpaceCheck, UnpackingNeedsTheFilesLessThoseItReplaces) {
    test::TempDir tmp;
    const fs::path dest = tmp.path() / "Game";
    const std::vector<install::ZipEntry> entries = {
        {"game.exe", 8, 0, 0, 0, 0, 100, 5000, 0},
        {"data/", 0, 0, 0, 0, 0, 0, 0, 0},
        {"data/level.pak", 0, 0, 0, 0, 0, 700, 700, 0},
        {"../outside.txt", 0, 0, 0, 0, 0, 40, 40, 0},  // skipped when unpacking, counted anyway
    };
    // Unpacked sizes count, not packed ones: 5000 + 0 + 700 + 40 = 5740. Nothing is subtracted yet
    // because dest does not exist.
    EXPECT_EQ(install::unpack_space_needed(entries, dest), 5740u);
    // An update over an earlier install: the old game.exe (3000 bytes) is rewritten.
    test::write_bytes(dest / "game.exe", std::string(3000, 'x'));
    // 5740 less the 3000 bytes already held by the old game.exe.
    EXPECT_EQ(install::unpack_space_needed(entries, dest), 2740u);

    // A folder that does not exist yet is measured on its nearest existing parent.
    std::vector<fs::path> asked;
    // Records the paths it is asked about, and reports less than the 5740 bytes needed so that the
    // check fails.
    const FreeSpaceSource fake = [&](const fs::path& p) -> std::optional<std::uint64_t> {
        asked.push_back(p);
        return 2000;
    };
    // The game.exe written above lies in another folder, so it earns no reduction here and the
    // full 5740 is needed.
    EXPECT_EQ(install::check_unpack_space(entries, tmp.path() / "new" / "Game", fake).failure_text(),
              messages::not_enough_space(5740, 2000));
    // Neither "new" nor "new/Game" exists, which leaves the temporary folder as the nearest one to
    // measure.
    EXPECT_EQ(asked.back(), tmp.path());
    // Free space the system cannot tell lets the install go on.
    EXPECT_TRUE(check_free_space(dest, 1, [](const fs::path&) { return std::nullopt; }).ok());
}

// The members depend on their order: tmp comes first because the paths and environment values are
// built from it, and it is destroyed last, after the server.
class FullDisk : public ::testing::Test {
protected:
    // Returns once the job has ended, so the events are complete. Clearing the backoff turns
    // retries off. A second call in the same test reuses the cache, dest and server, and so meets
    // whatever the first one left.
    test::InstallEvents run(const FreeSpaceSource& free_space) {
        test::RecordingEventSink sink;
        install::InstallOptions options;
        options.retry_backoff.clear();
        options.free_space = free_space;
        install::run_install_job({9, server.url(), dest.string(), false, "Game"}, sink, options);
        return {sink.events()};
    }

    test::TempDir tmp;
    fs::path cache = tmp.path() / "cache";
    test::ScopedEnv cache_env{"XDG_CACHE_HOME", cache.string()};
    test::ScopedEnv config_env{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    fs::path dest = tmp.path() / "Games" / "Game";
    // The 9 must match the game id passed in run(), or the checks on this path would look at a
    // file the job never touches.
    fs::path partial = test::partial_archive_path(cache, 9);
    Server server{Server::version(kArchive, "\"a1\"")};
};

TEST_F(FullDisk, DownloadIsRefusedWhenTheCacheDiskLacksRoomForTheArchive) {
    const std::uint64_t free = 100 * kMiB;  // the archive fits, its margin does not
    const auto result = run([&](const fs::path&) { return free; });
    EXPECT_EQ(result.error(),
              messages::not_enough_space(kArchive.size() + install::kDownloadSpaceMargin, free));
    // Pins the size of the margin: the archive adds less than a megabyte to it. The digit after
    // the comma depends on how well the archive packs, so it is left out.
    EXPECT_EQ(result.error().rfind("Недостаточно места на диске: нужно 100,", 0), 0u) << result.error();
    EXPECT_EQ(result.failure(), result.error());
    EXPECT_EQ(result.kind(), "no_space");
    EXPECT_EQ(result.count("install_error"), 1);
    EXPECT_TRUE(result.percents("extracting").empty());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(FullDisk, UnpackingIsRefusedWhenTheInstallDiskLacksRoomAndTheArchiveIsKept) {
    // Plenty of room for the download; 1000 bytes where the game goes.
    const auto install_disk_full = [&](const fs::path& p) -> std::optional<std::uint64_t> {
        // The path tells which disk is being asked about. A parent of the cache folder would count
        // as the install disk and get 1000 bytes.
        return is_under(p, cache) ? 10 * kGiB : 1000;
    };
    const auto first = run(install_disk_full);
    EXPECT_EQ(first.error(), messages::not_enough_space(kGame.size() + 5, 1000));
    // The extracting stage is announced before the space check refuses.
    EXPECT_EQ(first.percents("extracting"), std::vector<int>{99});
    EXPECT_FALSE(fs::exists(dest)) << "nothing is written to the install folder";
    EXPECT_EQ(test::read_bytes(partial), kArchive);

    // Once there is room, the next run finds the archive whole and only unpacks it.
    const auto second = run([](const fs::path&) { return 10 * kGiB; });
    ASSERT_TRUE(second.done()) << second.error();
    EXPECT_EQ(test::read_bytes(dest / "game.exe"), kGame);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The kept file already has the full length, so the resumed request starts just past the last
    // byte. The 416 answer carries no archive data, which is why the body bytes sent over both
    // runs equal one archive.
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kArchive.size()) + "-");
    EXPECT_EQ(requests[1].status, 416);
    EXPECT_EQ(server.body_bytes_sent(), kArchive.size());
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(FullDisk, ArchiveStartedOverCountsTheRoomItsOldBytesFree) {
    // A stale archive of another address, about to be replaced by this download.
    const std::string stale(kArchive.size(), 's');
    test::write_bytes(partial, stale);
    // With an archive of L bytes, this is L/2 short of archive plus margin. Counting the L stale
    // bytes as room turns that into L/2 to spare, so the run passes only if they are counted.
    const std::uint64_t free = kArchive.size() + install::kDownloadSpaceMargin - stale.size() / 2;
    const auto result = run([&](const fs::path& p) { return is_under(p, cache) ? free : 10 * kGiB; });
    ASSERT_TRUE(result.done()) << result.error();
    EXPECT_EQ(test::read_bytes(dest / "game.exe"), kGame);
}

TEST(SmallInstallDisk, FilesThatDoNotFitAreOneErrorAndLeaveNothingBehind) {
    const std::string zeros(24 * kMiB, '\0');  // a few KiB packed
    // Stored and incompressible, so it alone takes the archive past 2 * 131072 = 262144 bytes,
    // which makes a case "large".
    const std::string extra = test::incompressible_bytes(300000, 5);
    struct Case {
        const char* what;
        std::vector<test::FixtureEntry> entries;
        bool ranges;
        bool large;  // larger than twice the end the client asks for ahead of the download
    };
    const Case cases[] = {
        {"a small archive of zeros, entry by entry", {{"data/blank.pak", zeros, 8}}, true, false},
        {"directory read ahead", {{"extra.bin", extra, 0}, {"data/blank.pak", zeros, 8}}, true, true},
        {"sizes in a data descriptor: the entry stops once past the room",
         {{.name = "data/blank.pak", .data = zeros, .method = 8, .data_descriptor = true}}, false, false},
        {"no ranges: the entry that does not fit stops the stream",
         {{"extra.bin", extra, 0}, {"data/blank.pak", zeros, 8}}, false, true},
    };
    std::uint32_t game = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the disk, so the disk is torn down before the folder that holds it.
        test::TempDir tmp;
        test::ScopedEnv cache_env{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
        test::ScopedEnv config_env{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
        const fs::path disk_root = tmp.path() / "disk";
        test::SmallDisk disk(disk_root, 8 * kMiB);
        // Skipping returns from the whole test, so the remaining cases are not run either.
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
        // Taken before the job writes anything; it serves both as the free figure expected in the
        // message and as the level the disk must return to.
        const auto free_before = platform::free_space(disk_root);
        ASSERT_TRUE(free_before);

        const std::string archive = test::build_zip(c.entries);
        std::uint64_t unpacked = 0;
        for (const auto& e : c.entries) unpacked += e.data.size();
        Server server(Server::version(archive, "\"z1\""));
        server.ignore_ranges(!c.ranges);

        const fs::path dest = disk_root / "Games" / "Game";
        test::RecordingEventSink sink;
        // free_space is left at its default here, so the job measures the real small disk.
        install::InstallOptions options;
        options.retry_backoff.clear();
        // The id goes up before use, giving the cases 41 to 44; the partial path checked below
        // relies on game still holding this run's id.
        install::run_install_job({++game, server.url(), dest.string(), false, "Game"}, sink, options);
        const test::InstallEvents events{sink.events()};

        EXPECT_EQ(events.count("install_error"), 1);
        EXPECT_FALSE(events.done());
        // Even when unpacking had begun, the message must give the total for all entries and the
        // room there was at the start, not what remained when writing stopped.
        EXPECT_EQ(events.error(), messages::not_enough_space(unpacked, *free_before));
        EXPECT_EQ(events.kind(), "no_space");
        // The "Games" parent has to be gone as well, not just dest.
        EXPECT_TRUE(fs::is_empty(disk_root)) << "nothing is left on the install disk";
        EXPECT_EQ(platform::free_space(disk_root), free_before);
        const auto requests = server.requests();
        const bool asked_for_end = std::any_of(requests.begin(), requests.end(),
                                               [](const auto& r) { return r.range == "bytes=-131072"; });
        // The request for the last 131072 bytes depends on size alone: the large case without
        // ranges makes it too, though the server ignores it.
        EXPECT_EQ(asked_for_end, c.large);
        // Only here can the sizes be read from the archive's end before the download, so the
        // refusal leaves no partial file. The other cases get as far as extracting.
        if (c.ranges && c.large) {
            EXPECT_TRUE(events.percents("extracting").empty()) << "refused before the archive arrived";
            EXPECT_FALSE(fs::exists(test::partial_archive_path(tmp.path() / "cache", game)));
        } else {
            EXPECT_EQ(events.percents("extracting"), std::vector<int>{99});
        }
    }
}
