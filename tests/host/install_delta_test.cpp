// Updates and repairs that fetch only what differs: the archive's end read with
// ranges, only changed or damaged entries fetched, the same folder as a whole
// install gives, the whole download when the server ignores ranges, and verify_game
// after files were deleted or altered.
#include <gtest/gtest.h>

#include "incompressible_bytes.hpp"
#include "commands/commands.hpp"
#include "folder_snapshot.hpp"
#include "update/delta_update.hpp"
#include "install/install_job.hpp"
#include "install/install_runs.hpp"
#include "update/manifest.hpp"
#include "update/verify.hpp"
#include "install_events.hpp"
#include "range_archive_server.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using nlohmann::json;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;

namespace {

constexpr int kFiles = 16;
constexpr std::size_t kFileSize = 256 * 1024;

// A game of kFiles files in two folders; `changed` lists files whose content differs.
std::vector<test::FixtureEntry> game(std::initializer_list<int> changed = {}, std::uint32_t version = 1) {
    std::vector<test::FixtureEntry> entries{{"data/", "", 0}, {"bin/", "", 0}};
    for (int i = 0; i < kFiles; ++i) {
        const bool differs = std::find(changed.begin(), changed.end(), i) != changed.end();
        const std::string name = (i % 2 ? "data/part" : "bin/part") + std::to_string(i) + ".bin";
        // Every other file deflated: both kinds of entry are fetched and unpacked.
        entries.push_back({name, test::incompressible_bytes(kFileSize, i * 100 + (differs ? version : 0)), std::uint16_t(i % 2 ? 8 : 0)});
    }
    return entries;
}

}  // namespace

class DeltaUpdate : public ::testing::Test {
protected:
    test::InstallEvents install(const std::string& url, const fs::path& into) {
        test::RecordingEventSink sink;
        install::run_install_job({21, url, into.string(), false, "Game"}, sink);
        return {sink.events()};
    }
    // Events from the run, with the bytes the server sent for it.
    std::pair<test::InstallEvents, std::uint64_t> counted_install(const fs::path& into) {
        const std::uint64_t before = server.body_bytes_sent();
        auto events = install(server.url(), into);
        return {std::move(events), server.body_bytes_sent() - before};
    }
    // What the same archive gives when installed into an empty folder.
    std::map<std::string, std::string> fresh_install_of(const Server::Version& v) {
        Server other(v);
        const fs::path folder = tmp.path() / ("fresh" + std::to_string(++fresh_count));
        EXPECT_TRUE(install(other.url(), folder).done());
        return test::folder_snapshot(folder);
    }

    test::TempDir tmp;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    fs::path dest = tmp.path() / "Games" / "Game";
    Server::Version v1 = Server::version(test::build_zip(game()), "\"v1\"");
    Server server{v1};
    int fresh_count = 0;
};

TEST_F(DeltaUpdate, AnUpdateFetchesOnlyTheChangedEntriesAndEndsAsAWholeInstall) {
    ASSERT_TRUE(install(server.url(), dest).done());
    test::write_bytes(dest / "saves" / "slot1.sav", "player's own file");

    const auto v2 = Server::version(test::build_zip(game({3, 10}, 2)), "\"v2\"");
    server.serve(v2);
    const std::size_t earlier_requests = server.requests().size();
    const auto [events, sent] = counted_install(dest);
    ASSERT_TRUE(events.done()) << events.error();

    // Two of sixteen files: the archive's end and two entries, far below the archive.
    const std::uint64_t archive_size = v2.body->size();
    EXPECT_LT(sent, archive_size * 20 / 100) << sent << " of " << archive_size;
    EXPECT_GE(sent, 2 * kFileSize);
    const auto requests = server.requests();
    for (std::size_t i = earlier_requests; i < requests.size(); ++i) EXPECT_EQ(requests[i].status, 206);

    // The same bytes as a fresh install, and the player's file untouched.
    auto snapshot = test::folder_snapshot(dest);
    EXPECT_EQ(snapshot["saves/slot1.sav"], "player's own file");
    snapshot.erase("saves/slot1.sav");
    snapshot.erase("saves/");
    EXPECT_EQ(snapshot, fresh_install_of(v2));

    // Events as a whole install sends them.
    EXPECT_EQ(events.events.front().payload["percent"], 0);
    const auto downloading = events.percents("downloading");
    EXPECT_TRUE(std::is_sorted(downloading.begin(), downloading.end()));
    EXPECT_LE(downloading.back(), 99);
    EXPECT_EQ(events.percents("extracting"), std::vector<int>{99});
    EXPECT_EQ(events.percents("done"), std::vector<int>{100});
    EXPECT_EQ(events.count("install_error"), 0);

    // The manifest now describes the new archive: nothing is reported.
    const auto lookup = install::load_manifest(dest);
    ASSERT_EQ(lookup.state, install::ManifestLookup::State::Present);
    EXPECT_EQ(lookup.manifest.archive.etag, "\"v2\"");
    EXPECT_EQ(lookup.manifest.archive.size, archive_size);
    const auto report = install::verify_installed_files(lookup.manifest, dest);
    EXPECT_TRUE(report.missing.empty());
    EXPECT_TRUE(report.changed.empty());
}

TEST_F(DeltaUpdate, NeighbouringEntriesComeInOneRequest) {
    ASSERT_TRUE(install(server.url(), dest).done());
    const std::size_t before = server.requests().size();
    server.serve(Server::version(test::build_zip(game({4, 5, 6}, 2)), "\"v2\""));
    ASSERT_TRUE(install(server.url(), dest).done());
    const auto requests = server.requests();
    // The archive's end, then one range for three adjoining entries.
    ASSERT_EQ(requests.size() - before, 2u);
    EXPECT_EQ(requests[before].range, "bytes=-131072");
    EXPECT_EQ(requests[before + 1].status, 206);
    EXPECT_EQ(requests[before + 1].if_range, "\"v2\"");
}

TEST_F(DeltaUpdate, AServerThatIgnoresRangesGetsAWholeDownload) {
    ASSERT_TRUE(install(server.url(), dest).done());
    const auto v2 = Server::version(test::build_zip(game({3, 10}, 2)), "\"v2\"");
    server.serve(v2);
    server.ignore_ranges(true);
    const auto [events, sent] = counted_install(dest);
    ASSERT_TRUE(events.done()) << events.error();
    EXPECT_GE(sent, v2.body->size());
    EXPECT_EQ(test::folder_snapshot(dest), fresh_install_of(v2));
    EXPECT_EQ(events.count("install_error"), 0);
    EXPECT_EQ(events.percents("extracting"), std::vector<int>{99});
}

TEST_F(DeltaUpdate, AnArchiveWithoutValidatorsIsDownloadedWhole) {
    // Ranges of an archive that names no version could be of two versions.
    const auto bare = Server::version(*v1.body, "");
    server.serve(bare);
    ASSERT_TRUE(install(server.url(), dest).done());
    const auto [events, sent] = counted_install(dest);
    ASSERT_TRUE(events.done()) << events.error();
    EXPECT_GE(sent, bare.body->size());
}

TEST_F(DeltaUpdate, VerifyFindsADeletedAndAnAlteredFileAndRepairFetchesOnlyThem) {
    ASSERT_TRUE(install(server.url(), dest).done());
    fs::remove(dest / "bin/part2.bin");
    // Altered in place: same size, other bytes.
    std::string altered = test::read_bytes(dest / "data/part7.bin");
    altered[1000] ^= 0x5A;
    test::write_bytes(dest / "data/part7.bin", altered);

    test::TestContext t;
    CommandTable table;
    register_game_files_commands(table);
    const auto result = table.dispatch("verify_game", {{"installPath", dest.string()}}, t.ctx);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, (json{{"missing", {"bin/part2.bin"}}, {"changed", {"data/part7.bin"}}}));

    // Repair: the same archive into the same folder.
    const auto [events, sent] = counted_install(dest);
    ASSERT_TRUE(events.done()) << events.error();
    EXPECT_LT(sent, 2 * kFileSize + 200 * 1024) << "only the two damaged entries and the archive's end";
    EXPECT_EQ(test::folder_snapshot(dest), fresh_install_of(v1));
    const auto again = table.dispatch("verify_game", {{"installPath", dest.string()}}, t.ctx);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value, (json{{"missing", json::array()}, {"changed", json::array()}}));
}

TEST_F(DeltaUpdate, AnIntactGameFetchesNoEntryAtAll) {
    ASSERT_TRUE(install(server.url(), dest).done());
    const auto [events, sent] = counted_install(dest);
    ASSERT_TRUE(events.done()) << events.error();
    EXPECT_LE(sent, 128u * 1024u);
    EXPECT_EQ(events.percents("done"), std::vector<int>{100});
}

TEST_F(DeltaUpdate, ACancelledUpdateSaysSoAndKeepsTheOldManifest) {
    ASSERT_TRUE(install(server.url(), dest).done());
    server.serve(Server::version(test::build_zip(game({1, 14}, 2)), "\"v2\""));
    server.pace(4096, std::chrono::milliseconds(20));  // the update is still fetching when cancelled
    // The sink first: the table, going first, waits for the run that uses the sink.
    test::RecordingEventSink sink;
    install::InstallRuns runs;
    ASSERT_TRUE(runs.start({22, server.url(), dest.string(), false, "Game"}, sink));
    // A second "downloading" event means entry bytes are arriving.
    ASSERT_TRUE(sink.wait_for([](const test::EventList& all) {
        return test::events_of(all, 22).percents("downloading").size() >= 2;
    }));
    EXPECT_TRUE(runs.cancel(22));
    ASSERT_TRUE(sink.wait_for(test::install_finished(22)));
    EXPECT_EQ(test::InstallEvents{sink.events()}.error(), "Установка отменена");
    EXPECT_EQ(test::InstallEvents{sink.events()}.kind(), "cancelled");
    const auto lookup = install::load_manifest(dest);
    ASSERT_EQ(lookup.state, install::ManifestLookup::State::Present);
    EXPECT_EQ(lookup.manifest.archive.etag, "\"v1\"");
}

TEST_F(DeltaUpdate, AnEntryThatCannotBeUnpackedFailsTheRunAndChangesNothing) {
    // The last entry is encrypted: a whole download streams every other entry first.
    auto with_locked_entry = [](std::vector<test::FixtureEntry> entries) {
        entries.push_back({"data/level1.pak", "locked", 8, 0x0001});
        return test::build_zip(entries);
    };
    const std::string refusal = "Файл «data/level1.pak» в архиве зашифрован";
    ASSERT_TRUE(install(server.url(), dest).done());
    const auto installed = test::folder_snapshot(dest);
    for (bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "the archive's end read first" : "a server that ignores ranges");
        server.ignore_ranges(!ranges);
        server.serve(Server::version(with_locked_entry(game()), ranges ? "\"new\"" : "\"plain\""));
        const fs::path fresh = tmp.path() / "Games" / (ranges ? "Fresh" : "Fresh2");
        const auto first = install(server.url(), fresh);
        EXPECT_FALSE(first.done());
        EXPECT_EQ(first.failure(), refusal);
        EXPECT_EQ(first.kind(), "archive");
        EXPECT_FALSE(fs::exists(fresh));

        server.serve(Server::version(with_locked_entry(game({3, 10}, 2)), ranges ? "\"v2\"" : "\"v3\""));
        const auto update = install(server.url(), dest);
        EXPECT_FALSE(update.done());
        EXPECT_EQ(update.failure(), refusal);
        EXPECT_EQ(update.kind(), "archive");
        EXPECT_EQ(test::folder_snapshot(dest), installed);
        const auto lookup = install::load_manifest(dest);
        ASSERT_EQ(lookup.state, install::ManifestLookup::State::Present);
        EXPECT_EQ(lookup.manifest.archive.etag, "\"v1\"");
    }
}

TEST(DeltaPlan, ComparesSizeThenCrcAndMergesNeighbours) {
    test::TempDir tmp;
    const std::string bytes = test::build_zip({{"a.bin", "aaaa", 0}, {"b.bin", "bbbb", 0}, {"c.bin", "cccc", 0},
                                               {"d.bin", "dddd", 0}});
    install::MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto directory = install::read_central_directory(src);
    const auto directory_offset = install::central_directory_offset(src);
    const auto manifest = install::manifest_from_directory(directory, tmp.path(), {});
    test::write_bytes(tmp.path() / "a.bin", "aaaa");   // intact
    test::write_bytes(tmp.path() / "b.bin", "bbbbb");  // other size
    test::write_bytes(tmp.path() / "c.bin", "cxcc");   // same size, other bytes
    // d.bin missing
    const auto plan = install::plan_delta(directory, directory_offset, manifest, tmp.path(), 1);
    ASSERT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.files[0].name, "b.bin");
    EXPECT_EQ(plan.files[1].name, "c.bin");
    EXPECT_EQ(plan.files[2].name, "d.bin");
    // b, c and d lie next to each other: one span from b's header to the directory.
    ASSERT_EQ(plan.spans.size(), 1u);
    EXPECT_EQ(plan.spans[0].first, directory[1].local_header_offset);
    EXPECT_EQ(plan.spans[0].end, directory_offset);
    EXPECT_FALSE(plan.whole_archive);
}
