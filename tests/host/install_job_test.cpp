// The install job end to end against a local HTTP server: events, texts and what is
// left on disk, and the install_game command around it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <set>
#include <thread>

#include "commands/commands.hpp"
#include "download/progress_pace.hpp"
#include "install/install_job.hpp"
#include "install_events.hpp"
#include "update/manifest.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A loopback server on an ephemeral port serving one game archive several ways.
class ArchiveServer {
public:
    // Handlers are registered before the server starts listening, and the constructor returns only
    // once it is running, so a test can connect at once.
    explicit ArchiveServer(std::string archive) : archive_(std::move(archive)) {
        server_.Get("/length.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(archive_, "application/zip");
        });
        // Sends no Content-Length, so the client cannot work out a percentage. The provider is
        // called again with a growing offset until it reports done; at 20000 bytes a call, the
        // 400000-byte game.exe and the zip headers take more than twenty calls.
        server_.Get("/chunked.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= archive_.size()) {
                    sink.done();
                    return true;
                }
                const std::size_t n = std::min<std::size_t>(20000, archive_.size() - offset);
                sink.write(archive_.data() + offset, n);
                return true;
            });
        });
        server_.Get("/empty.zip", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        // A successful, non-empty answer that is no archive: it passes the download's own checks
        // and fails only when it is unpacked.
        server_.Get("/page.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!DOCTYPE html><html><body>Download page</body></html>", "text/html");
        });
        // A redirect to any address: /away?to=<address>.
        server_.Get("/away", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("to"));
        });
        // /hop/n takes n + 1 redirects to reach the archive, because /hop/0 redirects too: /hop/9
        // makes ten and /hop/10 eleven.
        server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            res.set_redirect(n == 0 ? "/length.zip" : "/hop/" + std::to_string(n - 1));
        });
        // Announces the full length but delivers 1000 bytes, then falls silent. The 4-second sleep
        // must outlast the wait of the test that uses it, or the client would see a closed
        // connection instead of a stall.
        server_.Get("/stall.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(archive_.size(), "application/zip",
                                     [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write(archive_.data(), 1000);
                                             return true;
                                         }
                                         std::this_thread::sleep_for(4s);  // then gives up
                                         return false;
                                     });
        });
        // Binding is separate from listening so that the port is known before the thread starts
        // and url() can use it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ArchiveServer() {
        // Stopping makes the listening call return, which lets the join finish. Without the join,
        // destroying a thread that is still joinable would end the process.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::string archive_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

using JobRun = test::InstallEvents;

// Runs a job with no retries (the retries have tests of their own); XDG_CACHE_HOME
// points at the test's folder. The wait for bytes is long unless a test waits out a
// stall: a slow moment on a busy machine is no stall.
JobRun run_job(const std::string& url, const fs::path& install_path, std::uint32_t id = 7,
               std::chrono::seconds wait = std::chrono::seconds(60)) {
    // The run happens on this thread, so the events are complete when they are collected. The
    // default id 7 is the one the fixture's temp_archive path and the expected payloads use.
    test::RecordingEventSink sink;
    install::InstallJob job{id, url, install_path.string(), false, "Game"};
    install::InstallOptions options;
    options.wait = wait;
    options.retry_backoff.clear();
    install::run_install_job(job, sink, options);
    return {sink.events()};
}

// Makes every file write past `bytes` fail with EFBIG while it lives: a full disk that
// does not fill the machine's.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Going past the limit raises SIGXFSZ, which by default kills the process; with the signal
        // ignored the write returns EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limited = old_;
        // Only the soft limit is lowered, so an unprivileged process can raise it back in the
        // destructor. The limit covers the whole process, so it should live no longer than the run
        // it is meant for.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

// game.exe is stored, not deflated, which keeps the archive above 400000 bytes: enough for several
// progress steps and for the 100000-byte file limit to strike in the middle of the download.
const std::string kArchive = test::build_zip({{"game.exe", test::sample_text(400000, 5), 0}, {"data/level.pak", "level", 8}});

}  // namespace

// Gives each test its own cache, config and install folders and its own server. tmp comes first
// because the other paths are built from it, and it is destroyed last.
class InstallJob : public ::testing::Test {
protected:
    test::TempDir tmp;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    fs::path dest = tmp.path() / "Games" / "My Game";
    fs::path temp_archive = test::partial_archive_path(tmp.path() / "cache", 7);
    ArchiveServer server{kArchive};
};

TEST_F(InstallJob, WithoutContentLengthDownloadingShowsFifty) {
    const auto run = run_job(server.url("/chunked.zip"), dest);
    ASSERT_TRUE(run.done()) << run.error();
    const auto downloading = run.percents("downloading");
    ASSERT_GE(downloading.size(), 2u);
    EXPECT_EQ(downloading.front(), 0);
    // With no length to divide by, the first event says 0 and the later ones stay at a fixed 50,
    // so this stage shows activity and not a share.
    for (std::size_t i = 1; i < downloading.size(); ++i) EXPECT_EQ(downloading[i], 50);
    EXPECT_EQ(run.percents("extracting"), std::vector<int>{99});
    EXPECT_EQ(test::read_file(dest / "data/level.pak"), "level");
    EXPECT_FALSE(fs::exists(temp_archive));
    // Every progress event carries the three fields.
    EXPECT_EQ(run.events.back().payload, (json{{"game_id", 7}, {"stage", "done"}, {"percent", 100}}));
}

TEST_F(InstallJob, WithContentLengthPercentRisesAndStaysBelowHundred) {
    const auto run = run_job(server.url("/length.zip"), dest);
    ASSERT_TRUE(run.done()) << run.error();
    const auto downloading = run.percents("downloading");
    ASSERT_GE(downloading.size(), 3u);
    EXPECT_TRUE(std::is_sorted(downloading.begin(), downloading.end()));
    EXPECT_GT(downloading[1], 0);
    // Downloading stops at 99 even with all bytes in; extracting repeats 99 and only done says
    // 100, so the number never falls back between stages.
    EXPECT_EQ(downloading.back(), 99);
    EXPECT_EQ(run.percents("extracting"), std::vector<int>{99});
    EXPECT_EQ(run.percents("done"), std::vector<int>{100});
}

// The client reads a few KiB at a time: 8 MiB are hundreds of reads, and the page is
// told each percent once, plus a refresh per quiet interval of the download's time.
TEST_F(InstallJob, AFastDownloadTellsEachPercentNotEachRead) {
    // One percent of 8 MiB is about 84 KB, so many small reads share the same percent and must not
    // each send an event.
    const std::size_t size = 8u << 20;
    ArchiveServer big{test::build_zip({{"game.bin", test::sample_text(size, 9), 0}})};
    const auto started = std::chrono::steady_clock::now();
    const auto run = run_job(big.url("/length.zip"), dest);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run.done()) << run.error();
    const auto downloading = run.percents("downloading");
    EXPECT_TRUE(std::is_sorted(downloading.begin(), downloading.end()));
    EXPECT_EQ(downloading.back(), 99);
    const std::set<int> distinct(downloading.begin(), downloading.end());
    EXPECT_GE(distinct.size(), 50u) << "the percents in between are still told";
    // Upper bound for repeats of an unchanged percent. The division drops the fraction: with a 250
    // ms interval, a 600 ms run gives 2, and the 1 added makes 3.
    const auto refreshes = static_cast<std::size_t>(took / install::ProgressPace::kQuietInterval) + 1;
    EXPECT_LE(downloading.size(), distinct.size() + refreshes) << "events for reads that changed nothing";
    EXPECT_EQ(fs::file_size(dest / "game.bin"), size);
}

// Files this process holds open whose names are gone, under `dir`.
int deleted_files_held_under(const fs::path& dir) {
    int held = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        const std::string deleted = " (deleted)";
        // The length test must come before the compare: for a target shorter than the suffix the
        // subtraction would wrap around and compare would throw.
        if (!ec && target.rfind(dir.string(), 0) == 0 && target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            ++held;
    }
    return held;
}

// Notes what the disk shows at the moment the run reports Done.
class DoneWatchingSink : public test::RecordingEventSink {
public:
    DoneWatchingSink(fs::path archive, fs::path dest, fs::path cache)
        : archive_(std::move(archive)), dest_(std::move(dest)), cache_(std::move(cache)) {}
    // Looks at the disk before passing the event on. The job is still inside this call, so the
    // fields show the state exactly at Done and not what its later bookkeeping leaves.
    void emit(const std::string& event, json payload) override {
        if (event == "install_progress" && payload.value("stage", "") == "done") {
            // Either name counts, the archive or the .json file beside it, since a leftover of one
            // of them could affect the next run.
            archive_named = fs::exists(archive_) || fs::exists(fs::path(archive_).replace_extension(".json"));
            manifest_readable = install::load_manifest(dest_).state == install::ManifestLookup::State::Present;
            archive_held = deleted_files_held_under(cache_);
        }
        RecordingEventSink::emit(event, std::move(payload));
    }
    // Empty until Done is seen, so a run that never reported it cannot pass for one whose archive
    // was gone. The -1 in archive_held serves the same purpose.
    std::optional<bool> archive_named;
    bool manifest_readable = false;
    int archive_held = -1;

private:
    fs::path archive_, dest_, cache_;
};

// The slow bookkeeping of a large install (the manifest's flush, freeing the archive's
// blocks) comes after Done; what a next step needs is in place before it.
TEST_F(InstallJob, DoneComesBeforeTheSlowBookkeepingAndTheRunEndsHoldingNothing) {
    const fs::path cache_dir = tmp.path() / "cache";
    DoneWatchingSink sink(temp_archive, dest, cache_dir);
    install::InstallOptions options;
    options.retry_backoff.clear();
    install::run_install_job({7, server.url("/length.zip"), dest.string(), false, "Game"}, sink, options);
    const JobRun run{sink.events()};
    ASSERT_TRUE(run.done()) << run.error();

    ASSERT_TRUE(sink.archive_named.has_value()) << "the sink saw Done";
    EXPECT_FALSE(*sink.archive_named) << "a new run of the game can start afresh at Done";
    EXPECT_TRUE(sink.manifest_readable) << "a check of the game right after Done finds its record";
    // At Done the archive has lost its name but one descriptor still holds it, so its blocks are
    // not yet freed. The count must go from 1 here to 0 once the run returns.
    EXPECT_EQ(sink.archive_held, 1) << "the archive's space is freed after Done";

    EXPECT_EQ(deleted_files_held_under(cache_dir), 0) << "the archive's space is freed before the run ends";
    EXPECT_EQ(install::load_manifest(dest).state, install::ManifestLookup::State::Present);
    EXPECT_EQ(test::read_file(dest / "data/level.pak"), "level");
}

TEST(ProgressPace, TellsAChangedPercentAtOnceAndTheSameOneAfterTheQuietInterval) {
    using namespace std::chrono;
    // The times are passed in, so the test needs no sleeping and cannot depend on the machine's
    // speed.
    const auto t0 = steady_clock::time_point{} + hours(1);
    struct Step {
        milliseconds at;
        int percent;
        bool told;
    };
    // The interval runs from the last step that was told, not the last one asked about: 359 - 110
    // = 249 ms is refused and 360 - 110 = 250 ms is told, although 359 came just before. A new
    // percent ignores the interval, as at 361.
    const Step steps[] = {
        {0ms, 0, true},    // the first step always
        {100ms, 0, false}, // same percent, inside the interval
        {110ms, 1, true},  // a new percent at once
        {359ms, 1, false}, // 249 ms after the last told step
        {360ms, 1, true},  // 250 ms after it: a refresh
        {361ms, 2, true},
        {362ms, 2, false},
    };
    install::ProgressPace pace;
    for (const Step& step : steps)
        EXPECT_EQ(pace.due(step.percent, t0 + step.at), step.told) << "at " << step.at.count() << " ms";
}

TEST_F(InstallJob, DownloadFailuresEndWithOneErrorEvent) {
    const struct {
        const char* path;
        std::string error_prefix;
        const char* kind;
        bool extracting;
        bool temp_file_left;
    } cases[] = {
        {"/missing.zip", "HTTP 404 Not Found: " + server.url("/missing.zip"), "network", false, false},
        {"/empty.zip", "Файл скачался пустым. Проверьте ссылку.", "network", false, false},
        {"/page.zip", "invalid Zip archive", "archive", true, true},
        {"/hop/10", "Ошибка соединения: ", "network", false, false},  // eleven redirects
        {"/stall.zip", "Ошибка скачивания: ", "network", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove(temp_archive);
        // The stalling server goes quiet for 4 s: a 2-second wait gives up on it.
        const auto wait = std::string(c.path) == "/stall.zip" ? std::chrono::seconds(2) : std::chrono::seconds(60);
        const auto run = run_job(server.url(c.path), dest, 7, wait);
        ASSERT_GE(run.events.size(), 2u);
        EXPECT_EQ(run.events.front().payload, (json{{"game_id", 7}, {"stage", "downloading"}, {"percent", 0}}));
        EXPECT_EQ(run.error().rfind(c.error_prefix, 0), 0u) << run.error();
        EXPECT_EQ(run.count("install_error"), 1);
        // The companion event names the game and the failure's kind, followed by nothing.
        EXPECT_EQ(run.events.back().name, "install_failed");
        EXPECT_EQ(run.events.back().payload, (json{{"game_id", 7}, {"message", run.error()}, {"kind", c.kind}}));
        EXPECT_EQ(run.percents("extracting").size(), c.extracting ? 1u : 0u);
        EXPECT_TRUE(run.percents("done").empty());
        EXPECT_EQ(fs::exists(temp_archive), c.temp_file_left);
    }
}

TEST_F(InstallJob, TenRedirectsAreFollowed) {
    EXPECT_TRUE(run_job(server.url("/hop/9"), dest).done());
}

TEST_F(InstallJob, OnlyHttpAndHttpsAreFetchedAlsoAfterARedirect) {
    const fs::path local = tmp.path() / "local.zip";
    // A complete, valid archive: if the file address were followed, the install would succeed and
    // the checks below would notice.
    test::write_bytes(local, kArchive);
    const std::string file_url = "file://" + local.string();
    for (const std::string& url : {file_url, server.url("/away?to=" + file_url), server.url("/away?to=ftp://127.0.0.1/g.zip")}) {
        SCOPED_TRACE(url);
        fs::remove_all(dest);
        const auto run = run_job(url, dest);
        EXPECT_EQ(run.error(), "Ошибка соединения: архив можно скачивать только по http или https");
        EXPECT_EQ(run.count("install_error"), 1);
        EXPECT_TRUE(run.percents("extracting").empty());
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_FALSE(fs::exists(temp_archive));
    }
}

TEST_F(InstallJob, ConnectionRefusedIsAConnectionError) {
    // A port that was just free: bind, note it, close.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one at bind; getsockname then reads
    // which. The socket never listens, and once it is closed a connection to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const int port = ntohs(addr.sin_port);
    const auto run = run_job("http://127.0.0.1:" + std::to_string(port) + "/x.zip", dest);
    EXPECT_EQ(run.error().rfind("Ошибка соединения: ", 0), 0u) << run.error();
    EXPECT_FALSE(fs::exists(temp_archive));
}

TEST_F(InstallJob, WriteFailuresAreReportedNotDone) {
    // Small when packed, larger than the files the disk has room for when unpacked.
    ArchiveServer packed(test::build_zip({{"game.exe", std::string(400000, 'g'), 8}}));
    const struct {
        const char* label;
        std::function<void()> prepare;
        const char* error_prefix;
        bool full_disk;  // no file may grow past 100000 bytes
        std::string url;
    } cases[] = {
        // The download folder's disk is full.
        {"download disk full", [] {}, "Не удалось записать файл: ", true, server.url("/length.zip")},
        // The install folder's disk is full: the archive fits, its game does not.
        {"unpack disk full", [] {}, "Не удалось записать файл \"game.exe\": ", true, packed.url("/length.zip")},
        // The install folder cannot be created: a file has its name.
        {"install folder", [&] { fs::create_directories(dest.parent_path()); test::write_file(dest, "x"); }, "", false,
         server.url("/length.zip")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(tmp.path() / "Games");
        fs::remove(temp_archive);
        c.prepare();
        std::optional<FileSizeLimit> full_disk;
        if (c.full_disk) full_disk.emplace(100000);
        const auto run = run_job(c.url, dest);
        full_disk.reset();
        EXPECT_FALSE(run.error().empty());
        EXPECT_EQ(run.error().rfind(c.error_prefix, 0), 0u) << run.error();
        EXPECT_NE(run.error().find("(os error "), std::string::npos) << run.error();
        EXPECT_TRUE(run.percents("done").empty());
    }
}

TEST(InstallGameCommand, AnswersAtOnceAndReportsThroughEvents) {
    test::TempDir tmp;
    test::ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "cache").string());
    test::ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    ArchiveServer server(kArchive);
    CommandTable table;
    register_install_commands(table);
    test::TestContext t;
    const json args = {{"gameId", 42}, {"downloadUrl", server.url("/length.zip")},
                       {"installPath", (tmp.path() / "g").string()}, {"createShortcut", false}, {"gameTitle", "G"}};
    const auto result = table.dispatch("install_game", args, t.ctx);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.value.is_null());
    ASSERT_TRUE(t.events.wait_for(test::install_finished(42)));
    const auto events = t.events.events();
    // The three fields every progress event has, and the run's others beside them.
    const json done = events.back().payload;
    EXPECT_EQ(done["game_id"], 42);
    EXPECT_EQ(done["stage"], "done");
    EXPECT_EQ(done["percent"], 100);
    EXPECT_EQ(done["title"], "G");
    EXPECT_EQ(done["bytes_done"], done["bytes_total"]);
    EXPECT_TRUE(fs::exists(tmp.path() / "g" / "game.exe"));
}

TEST(InstallGameCommand, RejectsBadArgumentsWithoutStartingAJob) {
    test::TempDir tmp;
    test::ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "cache").string());
    test::ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    ArchiveServer server(kArchive);
    CommandTable table;
    register_install_commands(table);
    test::TestContext t;
    const json base = {{"gameId", 1}, {"downloadUrl", "http://127.0.0.1:1/x"}, {"installPath", "/nonexistent"},
                       {"createShortcut", false}, {"gameTitle", "G"}};
    const std::vector<std::pair<const char*, json>> bad = {
        {"gameId", 1.5}, {"gameId", -1}, {"gameId", "5"}, {"createShortcut", "yes"}, {"downloadUrl", nullptr}};
    for (const auto& [key, value] : bad) {
        json args = base;
        args[key] = value;
        const auto result = table.dispatch("install_game", args, t.ctx);
        EXPECT_FALSE(result.ok) << key;
        EXPECT_NE(result.error.find(key), std::string::npos) << result.error;
    }
    json missing = base;
    missing.erase("gameTitle");
    EXPECT_FALSE(table.dispatch("install_game", missing, t.ctx).ok);
    // A run started after them goes to its end: by then a run of one of them would
    // have said something too (it could only fail at once, on port 1).
    json sentinel = base;
    sentinel["gameId"] = 2;
    sentinel["downloadUrl"] = server.url("/length.zip");
    sentinel["installPath"] = (tmp.path() / "g").string();
    ASSERT_TRUE(table.dispatch("install_game", sentinel, t.ctx).ok);
    ASSERT_TRUE(t.events.wait_for(test::install_finished(2)));
    for (const auto& e : t.events.events()) {
        // The queue's own event lists its runs: only the sentinel's.
        if (e.name == "download_queue") {
            for (const auto& run : e.payload) EXPECT_EQ(run.value("game_id", 0), 2) << e.payload;
            continue;
        }
        EXPECT_TRUE(e.payload.is_object() && e.payload.value("game_id", 0) == 2) << e.name << " " << e.payload;
    }
}
