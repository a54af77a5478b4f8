// The demo catalogue's archives: downloadable with exact lengths and byte ranges, real
// ZIPs whose game program is executable and leaves launched.txt next to itself, and
// whose advertised sizes are their own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "backend_process.hpp"
#include "http_client.hpp"

namespace orv::backend::test {
namespace {
namespace fs = std::filesystem;

// Downloads the archives the backend's catalogue links to and checks them from the outside: by
// HTTP headers and byte ranges, by unpacking them with the system's unzip and by running the
// unpacked program. The tests share a fixture that starts a backend and makes a work folder beside
// its data folder. Paths handed to the shell are single-quoted first, because the unpack folders
// have a space in their names.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class DemoArchives : public ::testing::Test {
protected:
    BackendProcess backend;
    // Must stay declared after backend: members are initialised in declaration order, and this one
    // asks backend for its data folder.
    fs::path work = backend.data_dir().parent_path() / "work";
    void SetUp() override { fs::create_directories(work); }
};

TEST_F(DemoArchives, EveryGameArchiveUnpacksToARunnableProgramThatLeavesAMarker) {
    nlohmann::json games = http_get(backend.url() + "/config").json()["games"];
    // Without a minimum, an empty catalogue would skip the loop and pass.
    ASSERT_GE(games.size(), 5u);
    for (const auto& g : games) {
        // downloadUrl wins when a game has both fields; zipUrl is only the fallback.
        std::string link = g.value("downloadUrl", g.value("zipUrl", ""));
        SCOPED_TRACE(link);
        HttpReply zip = http_get(link);
        ASSERT_EQ(zip.status, 200);
        EXPECT_EQ(zip.header("content-type"), "application/zip");
        EXPECT_EQ(zip.header("content-length"), std::to_string(zip.body.size()));
        // The signature of a ZIP local file header. An archive without entries starts with the end
        // record, PK\x05\x06, and so fails here too.
        ASSERT_EQ(zip.body.substr(0, 4), std::string("PK\x03\x04", 4));

        fs::path archive = work / "game.zip";
        // The id gives each game a folder of its own, such as "game 3", so files left by one game
        // cannot satisfy the checks of the next, while game.zip is simply overwritten.
        fs::path folder = work / ("game " + std::to_string(g["id"].get<int>()));
        // The temporary stream is closed at the end of this statement, so the whole archive is on
        // disk before unzip opens it.
        std::ofstream(archive, std::ios::binary) << zip.body;
        ASSERT_EQ(std::system(("unzip -q " + shell_quote(archive.string()) + " -d " +
                               shell_quote(folder.string())).c_str()), 0);
        fs::path exe = folder / g["exe"].get<std::string>();
        ASSERT_TRUE(fs::exists(exe));
        EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);

        // Started from another folder, as the launcher does, with arguments.
        ASSERT_EQ(std::system(("cd " + shell_quote(work.string()) + " && " + shell_quote(exe.string()) +
                               " --from-test 42").c_str()), 0);
        // The marker is looked for beside the program although it was started from the work
        // folder. If it was not written, the text stays empty and the three checks below fail.
        std::ifstream marker(folder / "launched.txt");
        std::string text((std::istreambuf_iterator<char>(marker)), {});
        EXPECT_NE(text.find("game=" + g["title"].get<std::string>()), std::string::npos) << text;
        EXPECT_NE(text.find("args=--from-test 42"), std::string::npos) << text;
        // The newline ends the match, so a folder below work, whose path begins the same way, does
        // not pass for it.
        EXPECT_NE(text.find("cwd=" + work.string() + "\n"), std::string::npos) << text;
    }
}

// The sizes the catalogue advertises are those of the archive served and of the files
// it unpacks to.
TEST_F(DemoArchives, AdvertisedSizesAreTheArchiveAndItsUnpackedFiles) {
    nlohmann::json games = http_get(backend.url() + "/config").json()["games"];
    ASSERT_GE(games.size(), 5u);
    for (const auto& g : games) {
        std::string link = g.value("downloadUrl", g.value("zipUrl", ""));
        SCOPED_TRACE(link);
        // The JSON parser stores a whole number without a sign as unsigned, so 12 passes while -1,
        // 12.0 and "12" do not.
        ASSERT_TRUE(g.contains("downloadSize") && g["downloadSize"].is_number_unsigned()) << g;
        ASSERT_TRUE(g.contains("installSize") && g["installSize"].is_number_unsigned()) << g;
        HttpReply zip = http_get(link);
        ASSERT_EQ(zip.status, 200);
        EXPECT_EQ(g["downloadSize"].get<std::uint64_t>(), zip.body.size());

        fs::path archive = work / "sized.zip";
        fs::path folder = work / ("sized " + std::to_string(g["id"].get<int>()));
        std::ofstream(archive, std::ios::binary) << zip.body;
        ASSERT_EQ(std::system(("unzip -q " + shell_quote(archive.string()) + " -d " +
                               shell_quote(folder.string())).c_str()), 0);
        // Adds up file lengths only; folders count for nothing, nor does the space that files take
        // on disk.
        std::uint64_t unpacked = 0;
        for (const auto& item : fs::recursive_directory_iterator(folder))
            if (item.is_regular_file()) unpacked += item.file_size();
        EXPECT_GT(unpacked, 0u);
        EXPECT_EQ(g["installSize"].get<std::uint64_t>(), unpacked);
    }
}

TEST_F(DemoArchives, ByteRangesResumeADownload) {
    std::string link = backend.url() + "/files/star-hopper.zip";
    std::string whole = http_get(link).body;
    // The open range below starts at byte 100, which has to exist for a 206 answer.
    ASSERT_GT(whole.size(), 100u);

    HttpReply head = http("HEAD", link);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(whole.size()));
    EXPECT_EQ(head.header("accept-ranges"), "bytes");

    HttpReply tail = http_get(link, {"Range: bytes=100-"});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, whole.substr(100));
    // The end of a range is inclusive: an archive of 1000 bytes answers "bytes 100-999/1000".
    EXPECT_EQ(tail.header("content-range"),
              "bytes 100-" + std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size()));
    // Both ends count, so 10-19 is ten bytes.
    HttpReply middle = http_get(link, {"Range: bytes=10-19"});
    EXPECT_EQ(middle.body, whole.substr(10, 10));
    // A range without a start means the last bytes: these are the final five, not the bytes up to
    // offset 5.
    HttpReply suffix = http_get(link, {"Range: bytes=-5"});
    EXPECT_EQ(suffix.body, whole.substr(whole.size() - 5));
    // The last valid offset is size minus one, so a range starting at the size itself selects
    // nothing and gets 416.
    EXPECT_EQ(http_get(link, {"Range: bytes=" + std::to_string(whole.size()) + "-"}).status, 416);
}

TEST_F(DemoArchives, OnlyFilesInsideTheFilesFolderAreServed) {
    // A real file with known text, which the body check below can recognise if any of the paths
    // reaches it.
    std::ofstream(backend.data_dir() / "secret.txt") << "not for download";
    // %2e is an encoded dot and %2f an encoded slash, so climbing out is tried both in plain and
    // in encoded form.
    for (const char* path : {"/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/..%2fsecret.txt",
                             "/files/.hidden", "/files/", "/files/missing.zip", "/files//etc/passwd"}) {
        HttpReply r = http_get(backend.url() + path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body.find("not for download"), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace orv::backend::test
