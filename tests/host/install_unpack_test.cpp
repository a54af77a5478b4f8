// Unpacking: unsafe names, folder order, duplicates, skipped entries, file modes and
// failures to write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "install/archive_source.hpp"
#include "install/unpack.hpp"
#include "install/zip_reader.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> unpack_bytes(const std::string& bytes, const fs::path& dest) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return unpack_archive(src, read_central_directory(src), dest);
}

// Every regular file below root, as relative paths.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
    return out;
}

}  // namespace

TEST(InstallUnpack, UnsafeNamesAreSkippedAndNothingLandsOutside) {
    const std::vector<std::string> unsafe = {"../x", "/abs", "C:evil", "c:/evil", "a/../../b", "..\\x",
                                             "\\abs", "a\\..\\..\\b", ".."};
    test::TempDir root;
    const fs::path dest = root.path() / "game";
    std::vector<test::FixtureEntry> entries;
    for (const auto& name : unsafe) entries.push_back({name, "bad", 0});
    entries.push_back({"ok.txt", "good", 0});
    ASSERT_EQ(unpack_bytes(test::build_zip(entries), dest), std::nullopt);
    EXPECT_EQ(files_below(root.path()), std::set<std::string>{"game/ok.txt"});
    EXPECT_FALSE(fs::exists("/abs"));
}

TEST(InstallUnpack, SafeRelativePaths) {
    const struct {
        const char* name;
        std::optional<std::string> path;
    } cases[] = {
        {"a/b.txt", "a/b.txt"}, {"a\\b\\c.exe", "a/b/c.exe"}, {"./a//b", "a/b"}, {"a..b/c", "a..b/c"},
        {"../x", std::nullopt}, {"/abs", std::nullopt}, {"C:evil", std::nullopt}, {"a/../../b", std::nullopt},
        {"..\\x", std::nullopt}, {"a/..", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = safe_relative_path(c.name);
        ASSERT_EQ(p.has_value(), c.path.has_value());
        if (p) EXPECT_EQ(p->generic_string(), *c.path);
    }
}

TEST(InstallUnpack, FoldersFileOrderAndDuplicates) {
    test::TempDir dir;
    const auto archive = test::build_zip({
        {"bin/game.exe", "v1", 8},   // listed before its folder
        {"bin/", "", 0},
        {"empty/", "", 0},
        {"docs\\readme.txt", "readme", 0},
        {"bin/game.exe", "v2", 0},   // a duplicate name: the last one wins
    });
    ASSERT_EQ(unpack_bytes(archive, dir.path()), std::nullopt);
    EXPECT_EQ(test::read_file(dir.path() / "bin/game.exe"), "v2");
    EXPECT_EQ(test::read_file(dir.path() / "docs/readme.txt"), "readme");
    EXPECT_TRUE(fs::is_directory(dir.path() / "empty"));
}

TEST(InstallUnpack, OverAnEarlierInstallReplacesOnlyFilesOfTheSameName) {
    test::TempDir dir;
    test::write_file(dir.path() / "game.exe", "an old and longer executable");
    test::write_file(dir.path() / "saves.dat", "keep me");
    ASSERT_EQ(unpack_bytes(test::build_zip({{"game.exe", "new", 8}}), dir.path()), std::nullopt);
    EXPECT_EQ(test::read_file(dir.path() / "game.exe"), "new");
    EXPECT_EQ(test::read_file(dir.path() / "saves.dat"), "keep me");
}

TEST(InstallUnpack, EncryptedAndUnknownMethodsAreSkippedSilently) {
    test::TempDir dir;
    const auto archive = test::build_zip({
        {"secret.txt", "hidden", 0, 0x0001},
        {"ppmd.txt", "other method", 98},
        {"aes.txt", "aes", 99},
        {"plain.txt", "plain", 8},
    });
    ASSERT_EQ(unpack_bytes(archive, dir.path()), std::nullopt);
    EXPECT_EQ(files_below(dir.path()), std::set<std::string>{"plain.txt"});
}

TEST(InstallUnpack, GivesOwnerExecuteOnlyWhenTheEntryHasIt) {
    test::TempDir dir;
    const auto archive = test::build_zip({
        {"run.sh", "#!/bin/sh\n", 0, 0, 0100755},
        {"data.txt", "data", 0, 0, 0100644},
        {"setuid", "x", 0, 0, 0104777},
    });
    ASSERT_EQ(unpack_bytes(archive, dir.path()), std::nullopt);
    auto mode = [&](const char* name) {
        struct stat st {};
        ::stat((dir.path() / name).c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_TRUE(mode("run.sh") & S_IXUSR);
    EXPECT_FALSE(mode("data.txt") & S_IXUSR);
    EXPECT_TRUE(mode("setuid") & S_IXUSR);
    EXPECT_FALSE(mode("setuid") & (S_ISUID | S_IWOTH));  // nothing else is applied
}

TEST(InstallUnpack, AFileThatCannotBeWrittenEndsUnpackingWithItsName) {
    const struct {
        const char* label;
        std::function<void(const fs::path&)> prepare;
        const char* os_text;
    } cases[] = {
        // The disk fills up: /dev/full refuses every write with ENOSPC.
        {"disk full", [](const fs::path& d) { fs::create_symlink("/dev/full", d / "big.pak"); }, "os error 28"},
        // A file stands where the entry's folder should be (fails even for root).
        {"cannot create", [](const fs::path& d) { test::write_file(d / "data", "a file"); }, "os error 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        c.prepare(dir.path());
        const std::string name = std::string(c.label) == "disk full" ? "big.pak" : "data/level1.pak";
        const auto failure =
            unpack_bytes(test::build_zip({{name, test::sample_text(100000), 8}, {"after.txt", "x", 0}}), dir.path());
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->find("\"" + name + "\""), std::string::npos) << *failure;
        EXPECT_NE(failure->find(c.os_text), std::string::npos) << *failure;
        EXPECT_FALSE(fs::exists(dir.path() / "after.txt"));
    }
}
