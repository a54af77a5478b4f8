// Downloads that survive dropped and stalled connections: retries, resuming with Range
// and If-Range, starting over when the server sends the whole archive, resuming what
// an earlier run of the launcher left, and the partial archive's place.
#include <gtest/gtest.h>

#include "install/install_job.hpp"
#include "install_events.hpp"
#include "range_archive_server.hpp"
#include "silent_server.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using nlohmann::json;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;

namespace {

const std::string kGameV1 = test::sample_text(600000, 11);
const std::string kGameV2 = test::sample_text(600000, 12);
// Stored, so that the archive is as large as the game and a drop lands inside it.
const std::string kArchiveV1 = test::build_zip({{"game.exe", kGameV1, 0}, {"data/level.pak", "level one", 8}});
const std::string kArchiveV2 = test::build_zip({{"game.exe", kGameV2, 0}, {"data/level.pak", "level two", 8}});
const std::uint64_t kHalf = kArchiveV1.size() / 2;

}  // namespace

class ResumableDownload : public ::testing::Test {
protected:
    test::InstallEvents run(const std::string& url) {
        test::RecordingEventSink sink;
        install::run_install_job({7, url, dest.string(), false, "Game"}, sink, options);
        return {sink.events()};
    }
    // No pause between tries. The wait for bytes stays long, so that a slow second on
    // a busy machine never counts as a stall; the stall tests shorten it themselves.
    install::InstallOptions quick_options() {
        install::InstallOptions o;
        o.wait = std::chrono::seconds(60);
        o.retry_backoff.assign(5, std::chrono::milliseconds(1));
        return o;
    }
    // A stall is noticed after a second.
    static constexpr std::chrono::seconds kStallWait{1};

    test::TempDir tmp;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    fs::path dest = tmp.path() / "Games" / "Game";
    fs::path partial = test::partial_archive_path(tmp.path() / "cache", 7);
    install::InstallOptions options = quick_options();
    Server server{Server::version(kArchiveV1, "\"v1\"")};
};

TEST_F(ResumableDownload, DroppedConnectionResumesAfterTheKeptBytes) {
    server.drop_at(kHalf);
    const auto result = run(server.url());
    ASSERT_TRUE(result.done()) << result.error();

    const auto requests = server.download_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kHalf) + "-");
    EXPECT_EQ(requests[1].if_range, "\"v1\"");
    EXPECT_EQ(requests[1].status, 206);
    // Not one byte fetched twice, and the joined archive unpacks to the game itself.
    EXPECT_EQ(server.download_bytes_sent(), kArchiveV1.size());
    EXPECT_EQ(test::read_bytes(dest / "game.exe"), kGameV1);
    EXPECT_EQ(test::read_bytes(dest / "data/level.pak"), "level one");

    // Progress carries on from the kept bytes: it never goes back.
    const auto downloading = result.percents("downloading");
    EXPECT_TRUE(std::is_sorted(downloading.begin(), downloading.end()));
    EXPECT_EQ(result.count("install_error"), 0);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::is_empty(partial.parent_path())) << "the record goes with the archive";
}

TEST_F(ResumableDownload, StalledTransferIsRetriedFromWhereItStalled) {
    options.wait = kStallWait;
    server.stall_once_at(kHalf);
    const auto result = run(server.url());
    ASSERT_TRUE(result.done()) << result.error();
    const auto requests = server.download_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kHalf) + "-");
    EXPECT_EQ(test::read_bytes(dest / "game.exe"), kGameV1);
}

// What the server does on the retry decides whether the kept bytes are used.
TEST_F(ResumableDownload, RetryStartsOverUnlessTheServerConfirmsTheKeptVersion) {
    const struct {
        const char* label;
        Server::Version first;
        std::optional<Server::Version> after_drop;  // the archive changed meanwhile
        bool ignore_ranges;
        std::string retry_range;  // "" when the retry may not ask for a range
        std::string retry_if_range;
        int retry_status;
        const std::string& installed;
    } cases[] = {
        {"same version, Last-Modified only", Server::version(kArchiveV1, "", "Mon, 01 Jan 2024 10:00:00 GMT"),
         std::nullopt, false, "bytes=" + std::to_string(kHalf) + "-", "Mon, 01 Jan 2024 10:00:00 GMT", 206, kGameV1},
        {"server ignores ranges", Server::version(kArchiveV1, "\"v1\""), std::nullopt, true,
         "bytes=" + std::to_string(kHalf) + "-", "\"v1\"", 200, kGameV1},
        {"new version published", Server::version(kArchiveV1, "\"v1\""), Server::version(kArchiveV2, "\"v2\""),
         false, "bytes=" + std::to_string(kHalf) + "-", "\"v1\"", 200, kGameV2},
        {"weak ETag and no date: nothing to check the bytes by", Server::version(kArchiveV1, "W/\"v1\""),
         std::nullopt, false, "", "", 200, kGameV1},
        {"no validator at all", Server::version(kArchiveV1, ""), std::nullopt, false, "", "", 200, kGameV1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dest);
        Server s(c.first);
        s.ignore_ranges(c.ignore_ranges);
        s.drop_at(kHalf, 1, c.after_drop);
        const auto result = run(s.url());
        ASSERT_TRUE(result.done()) << result.error();

        const auto requests = s.download_requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].range, c.retry_range);
        EXPECT_EQ(requests[1].if_range, c.retry_if_range);
        EXPECT_EQ(requests[1].status, c.retry_status);
        // Whole bytes of one version, never a splice of two.
        EXPECT_EQ(test::read_bytes(dest / "game.exe"), c.installed);

        // Progress goes back only on the restart from zero, from about half to near 0.
        const auto downloading = result.percents("downloading");
        std::vector<std::pair<int, int>> falls;
        for (std::size_t i = 1; i < downloading.size(); ++i)
            if (downloading[i] < downloading[i - 1]) falls.emplace_back(downloading[i - 1], downloading[i]);
        if (c.retry_status == 206) {
            EXPECT_TRUE(falls.empty());
        } else {
            ASSERT_EQ(falls.size(), 1u);
            EXPECT_GE(falls[0].first, 40);
            EXPECT_LT(falls[0].second, 40);
        }
    }
}

TEST_F(ResumableDownload, UsedUpTriesEndWithTheTransferErrorAndKeepTheBytes) {
    // Without a validator every try starts over, and every try is dropped halfway.
    Server flaky(Server::version(kArchiveV1, ""));
    flaky.drop_at(kHalf, 100);
    const auto result = run(flaky.url());
    EXPECT_EQ(result.error().rfind("Ошибка скачивания: ", 0), 0u) << result.error();
    EXPECT_EQ(result.count("install_error"), 1);
    EXPECT_EQ(flaky.download_requests().size(), 6u) << "the first try and five retries";
    EXPECT_EQ(test::read_bytes(partial), kArchiveV1.substr(0, kHalf));
}

TEST_F(ResumableDownload, RefusedConnectionIsTriedAgainBeforeItFails) {
    test::SilentServer silent;  // accepts, never answers: every try stalls
    options.wait = kStallWait;
    options.retry_backoff.assign(2, std::chrono::milliseconds(1));
    const auto result = run(silent.url() + "/game.zip");
    EXPECT_EQ(result.error().rfind("Ошибка соединения: ", 0), 0u) << result.error();
    EXPECT_EQ(silent.accepted(), 3);
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(ResumableDownload, LaterRunResumesWhatAnEarlierLauncherLeft) {
    // The first launcher loses the connection and has no retries left.
    server.drop_at(kHalf);
    options.retry_backoff.clear();
    const auto first = run(server.url());
    ASSERT_EQ(first.error().rfind("Ошибка скачивания: ", 0), 0u) << first.error();
    ASSERT_EQ(test::read_bytes(partial), kArchiveV1.substr(0, kHalf));

    // A new launcher: new job objects, the same cache folder.
    options = quick_options();
    const auto second = run(server.url());
    ASSERT_TRUE(second.done()) << second.error();
    const auto requests = server.download_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kHalf) + "-");
    EXPECT_EQ(requests[1].status, 206);
    EXPECT_EQ(server.download_bytes_sent(), kArchiveV1.size());
    EXPECT_EQ(test::read_bytes(dest / "game.exe"), kGameV1);
    // It starts at 0 like every run, then carries on from the kept half.
    const auto downloading = second.percents("downloading");
    ASSERT_GE(downloading.size(), 2u);
    EXPECT_EQ(downloading[0], 0);
    EXPECT_GE(downloading[1], 49);
}

TEST_F(ResumableDownload, KeptBytesOfAnotherAddressAreNotResumed) {
    server.drop_at(kHalf);
    options.retry_backoff.clear();
    ASSERT_FALSE(run(server.url()).error().empty());
    options = quick_options();
    ASSERT_TRUE(run(server.url() + "?mirror=2").done());
    const auto requests = server.download_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "");
    EXPECT_EQ(test::read_bytes(dest / "game.exe"), kGameV1);
}

TEST_F(ResumableDownload, PartialArchiveLivesInAnOwnerOnlyCacheFolder) {
    options.retry_backoff.clear();
    server.drop_at(kHalf);
    ASSERT_FALSE(run(server.url()).error().empty());
    ASSERT_TRUE(fs::is_regular_file(partial));
    for (const fs::path& dir : {partial.parent_path(), partial.parent_path().parent_path()}) {
        SCOPED_TRACE(dir.string());
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST_F(ResumableDownload, PlantedLinkIsRefusedAndItsTargetLeftAlone) {
    const fs::path victim = tmp.path() / "victim.txt";
    test::write_bytes(victim, "precious");
    const struct {
        const char* label;
        fs::path link;
        const char* error_part;
    } cases[] = {
        {"link at the archive", partial, "является ссылкой"},
        {"link as the downloads folder", partial.parent_path(), "Не удалось создать файл: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(tmp.path() / "cache");
        fs::create_directories(c.link.parent_path());
        fs::create_symlink(c.link == partial ? victim : tmp.path(), c.link);
        const auto result = run(server.url());
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
        EXPECT_EQ(result.kind(), "disk");
        EXPECT_EQ(result.count("install_error"), 1);
        EXPECT_FALSE(result.done());
        EXPECT_EQ(test::read_bytes(victim), "precious");
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_FALSE(fs::exists(dest));
    }
}
