// The install job on Windows, driven as the shell drives it: install_game and
// verify_game through the command table and its lanes, with a recording event sink in
// place of a window, downloading over WinHTTP from a loopback server that drops, serves
// ranges and changes its archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "commands/commands.hpp"
#include "folder_snapshot.hpp"
#include "install/install_job.hpp"
#include "incompressible_bytes.hpp"
#include "install_events.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "range_archive_server.hpp"
#include "shell/command_lanes.hpp"
#include "test_support.hpp"
#include "update/manifest.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using nlohmann::json;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;

namespace {

constexpr int kFiles = 16;
constexpr std::size_t kFileSize = 256 * 1024;

// A game of kFiles files in two folders, every other one deflated; `changed` lists the
// files whose content differs in `version`.
std::vector<test::FixtureEntry> game(std::initializer_list<int> changed = {}, std::uint32_t version = 1) {
    std::vector<test::FixtureEntry> entries{{"data/", "", 0}, {"bin/", "", 0}};
    for (int i = 0; i < kFiles; ++i) {
        const bool differs = std::find(changed.begin(), changed.end(), i) != changed.end();
        const std::string name = (i % 2 ? "data/part" : "bin/part") + std::to_string(i) + ".bin";
        entries.push_back({name, test::incompressible_bytes(kFileSize, i * 100 + (differs ? version : 0)),
                           std::uint16_t(i % 2 ? 8 : 0)});
    }
    return entries;
}

// What unpacking the entries gives, as folder_snapshot shows a folder.
std::map<std::string, std::string> expected_files(const std::vector<test::FixtureEntry>& entries) {
    std::map<std::string, std::string> out;
    for (const auto& e : entries) out[e.name] = e.data;
    return out;
}

class WindowsInstall : public ::testing::Test {
protected:
    WindowsInstall() { register_all_commands(table); }

    // Submits a call to the lanes as the bridge does and waits for its answer.
    CommandResult call(const std::string& command, const json& args) {
        auto answer = std::make_shared<std::promise<CommandResult>>();
        auto future = answer->get_future();
        lanes.submit(command, args, [answer](CommandResult r) { answer->set_value(std::move(r)); });
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << command << " did not answer";
            return CommandResult::failure("no answer");
        }
        return future.get();
    }

    // Runs install_game to its end; the events of that run.
    test::InstallEvents install(std::uint32_t game_id, const std::string& url, const fs::path& into) {
        const std::size_t before = t.events.events().size();
        const CommandResult started = call("install_game", {{"gameId", game_id},
                                                            {"downloadUrl", url},
                                                            {"installPath", platform::utf8_of(into)},
                                                            {"createShortcut", false},
                                                            {"gameTitle", "Игра"}});
        EXPECT_TRUE(started.ok) << started.error;
        if (!started.ok) return {};
        EXPECT_TRUE(t.events.wait_for(
            [&](const test::EventList& all) {
                return test::install_finished(game_id)(test::EventList(all.begin() + before, all.end()));
            },
            std::chrono::minutes(3)))
            << "the run did not end";
        // One run at a time: every event since the call is this run's, install_error too.
        const auto all = t.events.events();
        return {test::EventList(all.begin() + before, all.end())};
    }

    CommandResult verify(const fs::path& folder) { return call("verify_game", {{"installPath", platform::utf8_of(folder)}}); }

    CommandTable table;
    test::TestContext t;
    CommandLanes lanes{table, t.ctx};
    test::TempDir tmp;
    // A Cyrillic folder: every path goes through the wide calls.
    fs::path dest = tmp.path() / platform::path_of_utf8("Игры") / platform::path_of_utf8("Игра");
};

TEST_F(WindowsInstall, ADroppedDownloadResumesWithARangeAndUnpacksByteExact) {
    const std::string exe = test::incompressible_bytes(900000, 1);
    const std::string level = test::sample_text(300000, 2);
    // The executable stored, so that the drop lands inside it.
    const std::string archive =
        test::build_zip({{"game.exe", exe, 0}, {"data/", "", 0}, {"data/level 1.pak", level, 8}});
    const std::uint64_t half = archive.size() / 2;
    Server server(Server::version(archive, "\"v1\""));
    server.drop_at(half);

    const auto run = install(7, server.url(), dest);
    ASSERT_TRUE(run.done()) << run.error();

    const auto requests = server.download_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(requests[1].if_range, "\"v1\"");
    EXPECT_EQ(requests[1].status, 206);
    EXPECT_EQ(server.download_bytes_sent(), archive.size()) << "not one byte fetched twice";
    EXPECT_TRUE(test::read_bytes(dest / "game.exe") == exe);
    EXPECT_TRUE(test::read_bytes(dest / "data" / "level 1.pak") == level);

    // Progress goes up from 0 and never back, also across the drop; then unpacking and done.
    const auto downloading = run.percents("downloading");
    ASSERT_GE(downloading.size(), 2u);
    EXPECT_EQ(downloading.front(), 0);
    EXPECT_TRUE(std::is_sorted(downloading.begin(), downloading.end()));
    EXPECT_GE(downloading.back(), 50);
    EXPECT_LE(downloading.back(), 99);
    EXPECT_EQ(run.percents("extracting"), std::vector<int>{99});
    EXPECT_EQ(run.percents("done"), std::vector<int>{100});
    EXPECT_EQ(run.count("install_error"), 0);
    const auto cache = platform::cache_dir();
    ASSERT_TRUE(cache);
    EXPECT_FALSE(fs::exists(test::partial_archive_path(*cache, 7))) << "the partial archive goes once unpacked";
}

TEST_F(WindowsInstall, AnUpdateFetchesOnlyTheChangedEntriesAndVerifyFindsDamage) {
    const auto v1 = game();
    Server server(Server::version(test::build_zip(v1), "\"v1\""));
    ASSERT_TRUE(install(21, server.url(), dest).done());
    EXPECT_EQ(test::folder_snapshot(dest), expected_files(v1));
    const CommandResult clean = verify(dest);
    ASSERT_TRUE(clean.ok) << clean.error;
    EXPECT_EQ(clean.value, (json{{"missing", json::array()}, {"changed", json::array()}}));

    // A new version with two of sixteen files changed: the archive's end and those two.
    const auto v2 = game({3, 10}, 2);
    const auto v2_archive = Server::version(test::build_zip(v2), "\"v2\"");
    server.serve(v2_archive);
    std::size_t before = server.requests().size();
    std::uint64_t sent = server.body_bytes_sent();
    const auto update = install(21, server.url(), dest);
    ASSERT_TRUE(update.done()) << update.error();
    sent = server.body_bytes_sent() - sent;
    EXPECT_LT(sent, v2_archive.body->size() * 20 / 100) << sent << " of " << v2_archive.body->size();
    EXPECT_GE(sent, 2 * kFileSize);
    auto requests = server.requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before].range, "bytes=-131072") << "the archive's end first";
    for (std::size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].status, 206);
    EXPECT_EQ(test::folder_snapshot(dest), expected_files(v2));
    EXPECT_EQ(update.percents("done"), std::vector<int>{100});
    const auto lookup = install::load_manifest(dest);
    ASSERT_EQ(lookup.state, install::ManifestLookup::State::Present);
    EXPECT_EQ(lookup.manifest.archive.etag, "\"v2\"");

    // A deleted and an altered file are found, and a repair fetches only them.
    fs::remove(dest / "bin" / "part2.bin");
    std::string altered = test::read_bytes(dest / "data" / "part7.bin");
    altered[1000] ^= 0x5A;
    test::write_bytes(dest / "data" / "part7.bin", altered);
    const CommandResult damaged = verify(dest);
    ASSERT_TRUE(damaged.ok) << damaged.error;
    EXPECT_EQ(damaged.value, (json{{"missing", {"bin/part2.bin"}}, {"changed", {"data/part7.bin"}}}));

    sent = server.body_bytes_sent();
    ASSERT_TRUE(install(21, server.url(), dest).done());
    EXPECT_LT(server.body_bytes_sent() - sent, 2 * kFileSize + 200 * 1024) << "only the two entries and the end";
    EXPECT_EQ(test::folder_snapshot(dest), expected_files(v2));
    const CommandResult repaired = verify(dest);
    ASSERT_TRUE(repaired.ok) << repaired.error;
    EXPECT_EQ(repaired.value, (json{{"missing", json::array()}, {"changed", json::array()}}));

    const CommandResult unknown = verify(tmp.path() / "nothing here");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "Нет данных для проверки: игра установлена до этой версии");
}

// What WinHTTP's failures look like to the player: the system's description after the
// launcher's own words, and nothing but http and https fetched.
TEST_F(WindowsInstall, ConnectionFailuresAndOtherSchemesEndWithOneError) {
    // A port on which nothing listens: a server that was there and is gone.
    std::string gone;
    {
        Server server(Server::version("x", ""));
        gone = server.url();
    }
    // Straight to the job, without the pauses between tries.
    test::RecordingEventSink sink;
    install::InstallOptions quick;
    quick.retry_backoff.clear();
    install::run_install_job({31, gone, platform::utf8_of(dest), false, "Игра"}, sink, quick);
    const test::InstallEvents refused{sink.events()};
    ASSERT_EQ(refused.count("install_error"), 1);
    EXPECT_EQ(refused.error().rfind("Ошибка соединения: ", 0), 0u) << refused.error();
    EXPECT_GT(refused.error().size(), std::string("Ошибка соединения: ").size()) << "the system's description";
    EXPECT_EQ(refused.failure(), refused.error());

    const auto ftp = install(32, "ftp://127.0.0.1/game.zip", dest);
    EXPECT_EQ(ftp.error(), "Ошибка соединения: архив можно скачивать только по http или https");
    EXPECT_EQ(ftp.failure(), ftp.error());
    EXPECT_FALSE(fs::exists(dest / "game.exe"));
}

}  // namespace
