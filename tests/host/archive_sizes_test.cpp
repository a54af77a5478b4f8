// get_archive_sizes: an archive's download and unpacked sizes, read from its end on the
// server with Range requests before anything is downloaded, against a real loopback
// server; null whenever the server cannot tell that way, a failure when it takes too long.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/commands.hpp"
#include "incompressible_bytes.hpp"
#include "messages.hpp"
#include "range_archive_server.hpp"
#include "test_support.hpp"
#include "update/remote_directory.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using nlohmann::json;
using Server = test::RangeArchiveServer;

namespace {

class ArchiveSizes : public ::testing::Test {
protected:
    test::TestContext t;
    CommandTable table;

    void SetUp() override { register_install_commands(table); }

    CommandResult sizes_of(const std::string& url) {
        return table.dispatch("get_archive_sizes", {{"downloadUrl", url}}, t.ctx);
    }
};

std::uint64_t file_bytes(const std::vector<test::FixtureEntry>& entries) {
    std::uint64_t total = 0;
    for (const auto& e : entries) total += e.data.size();
    return total;
}

// Many files with long names: a central directory larger than the end read first.
std::vector<test::FixtureEntry> many_files() {
    std::vector<test::FixtureEntry> entries;
    for (int i = 0; i < 1500; ++i)
        entries.push_back({"data/" + std::string(120, 'n') + std::to_string(i) + ".txt", std::to_string(i), 0});
    return entries;
}

}  // namespace

TEST_F(ArchiveSizes, AreTheArchivesBytesAndItsFilesUnpacked) {
    struct Case {
        const char* what;
        std::vector<test::FixtureEntry> entries;
        bool zip64;
        std::size_t requests;  // the end, then what the directory still misses
    };
    const Case cases[] = {
        {"files and a folder, stored and deflated",
         {{"game.exe", test::sample_text(300000, 3), 8}, {"data/", "", 0}, {"data/level.pak", "level", 0}},
         false,
         1},
        {"ZIP64 records", {{"game.exe", test::incompressible_bytes(70000, 2), 0}, {"readme.txt", "hi", 8}}, true, 1},
        {"a directory larger than the end read first", many_files(), false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = test::build_zip(c.entries, c.zip64);
        Server server(Server::version(archive, "\"a1\""));
        const CommandResult r = sizes_of(server.url());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, (json{{"downloadSize", archive.size()}, {"installSize", file_bytes(c.entries)}}));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].range, "bytes=-" + std::to_string(install::kTailLength));
        for (const auto& request : requests) EXPECT_EQ(request.status, 206);
    }
    // A slow server must not hold up the commands whose order the page relies on.
    EXPECT_EQ(table.lane_of("get_archive_sizes"), Lane::Concurrent);
}

TEST_F(ArchiveSizes, AreNullWhenTheServerCannotTellFromTheArchivesEnd) {
    const std::string archive = test::build_zip({{"game.exe", test::incompressible_bytes(4 << 20, 7), 0}});
    struct Case {
        const char* what;
        Server::Version served;
        bool ranges;
        std::string path;  // instead of the archive's
    };
    const Case cases[] = {
        {"ranges ignored", Server::version(archive, "\"a1\""), false, ""},
        {"no ZIP archive", Server::version(test::incompressible_bytes(300000, 9), "\"a1\""), true, ""},
        {"no such file", Server::version(archive, "\"a1\""), true, "/missing.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server(c.served);
        server.ignore_ranges(!c.ranges);
        std::string url = server.url();
        if (!c.path.empty()) url = url.substr(0, url.rfind('/')) + c.path;
        const CommandResult r = sizes_of(url);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.value.is_null()) << r.value;
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(ArchiveSizes, FailOnceTheirTimeIsUpWhileTheServerTricklesTheArchivesEnd) {
    // One byte every 20 ms: the transfer never stalls, and the archive's end would take
    // most of an hour to arrive.
    const std::string archive = test::build_zip({{"game.exe", test::incompressible_bytes(300000, 5), 0}});
    std::future<CommandResult> reply;  // outlives the server, whose end also ends a request still waiting
    Server server(Server::version(archive, "\"a1\""));
    server.pace(1, std::chrono::milliseconds(20));
    t.ctx.archiveSizesLimit = std::chrono::milliseconds(500);
    reply = std::async(std::launch::async, [&] { return sizes_of(server.url()); });
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "still held by the server";
    const CommandResult r = reply.get();
    EXPECT_FALSE(r.ok) << r.value;
    EXPECT_EQ(r.error, messages::kServerTooSlow);
    // The archive's end was on its way, a byte at a time, in one request.
    EXPECT_GT(server.body_bytes_sent(), 0u);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].status, 206);
}
