/*
 * Runs the commands that check, launch and uninstall a game and that list disks, against real
 * files, links, processes and a small mounted disk. Requests go through a command table; the tests
 * compare replies and system error texts, then look at the file system for what was kept or
 * removed. Paths are also sent with backslashes, which the commands must accept as separators.
 * Some tests change PATH, HOME or permissions, and some are skipped where the process has too many
 * or too few rights.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "commands/commands.hpp"
#include "small_disk.hpp"
#include "test_support.hpp"

using namespace orv;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using test::read_bytes;
using test::write_bytes;

// "/a/b" as the page writes it: "\a\b".
std::string with_backslashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

class GameFiles : public ::testing::Test {
protected:
    test::TempDir tmp;
    test::TestContext t;
    CommandTable table;

    void SetUp() override { register_game_files_commands(table); }

    CommandResult run(const std::string& name, json args = json::object()) {
        return table.dispatch(name, args, t.ctx);
    }

    struct Rejection {
        std::string path;
        std::string error;
    };
    // Runs `command` with each path as its `key` argument and checks the rejection text.
    void expect_rejections(const std::string& command, const char* key,
                           const std::vector<Rejection>& cases) {
        // An ASSERT in here leaves only this helper: the remaining cases are skipped, but the
        // calling test goes on.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            auto r = run(command, {{key, c.path}});
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.error);
        }
    }
};

TEST_F(GameFiles, IsGameInstalledTellsWhetherSomethingExistsAtThePath) {
    const auto dir = tmp.path() / "Games" / "Orv";
    write_bytes(dir / "game.exe", "");
    fs::create_symlink(dir / "game.exe", tmp.path() / "good-link");
    fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "broken-link");
    struct Case {
        std::string path;
        bool installed;
    };
    // Links are followed, so a link counts by its target: good-link is true and broken-link false,
    // although both links exist. A folder counts as well as a file.
    const std::vector<Case> cases = {
        {(dir / "game.exe").string(), true},
        {dir.string(), true},
        {with_backslashes((dir / "game.exe").string()), true},
        {(tmp.path() / "good-link").string(), true},
        {(dir / "missing.exe").string(), false},
        {(tmp.path() / "broken-link").string(), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = run("is_game_installed", {{"path", c.path}});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, json(c.installed));
    }
}

TEST_F(GameFiles, LaunchGameRejectsWhatCannotBeStarted) {
    write_bytes(tmp.path() / "not-executable.sh", "#!/bin/sh\n");
    fs::permissions(tmp.path() / "not-executable.sh", fs::perms::owner_read | fs::perms::owner_write);
    // With only the temporary folder on the search path, the bare name below cannot match a
    // program of the system.
    test::ScopedEnv path("PATH", tmp.path().string());
    // A start that fails must reach the caller even though games run detached. The file without
    // execute permission exists, so it gives error 13 rather than 2.
    expect_rejections("launch_game", "path", {
        {"", "Путь не указан"},
        {(tmp.path() / "missing.exe").string(), "Ошибка: No such file or directory (os error 2)"},
        {"no-such-game-on-the-path", "Ошибка: No such file or directory (os error 2)"},
        {(tmp.path() / "not-executable.sh").string(), "Ошибка: Permission denied (os error 13)"},
    });
}

// A game that writes down its working directory, argument count and parent, then ends.
TEST_F(GameFiles, LaunchGameStartsDetachedProcessesInTheLaunchersFolder) {
    const auto gameDir = tmp.path() / "Games" / "Orv";
    const auto records = tmp.path() / "records";
    fs::create_directories(records);
    // $$ is the script's process id, so each run writes its own file. The record is written as
    // .part and then renamed, so a name without .part is a finished record.
    write_bytes(gameDir / "game.sh",
                "#!/bin/sh\n"
                "out='" + records.string() + "'/run.$$\n"
                "{ pwd; echo \"$#\"; echo \"$PPID\"; } > \"$out.part\" && mv \"$out.part\" \"$out\"\n");
    fs::permissions(gameDir / "game.sh", fs::perms::owner_all);
    // The script calls mv, so the system folders must stay on the path beside the game's own.
    test::ScopedEnv path("PATH", gameDir.string() + ":/usr/bin:/bin");

    const std::vector<std::string> launches = {
        (gameDir / "game.sh").string(),
        with_backslashes((gameDir / "game.sh").string()),
        "game.sh",  // found on the search path
    };
    for (const auto& p : launches) {
        auto r = run("launch_game", {{"path", p}});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, json("Запущено: " + p));
    }
    // Nothing is left for the launcher to reap, not even while the games still run.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    auto count = [&] {
        int finished = 0;
        // run.123 has the extension .123 and adds 1; run.123.part has .part and adds 0.
        for (const auto& e : fs::directory_iterator(records)) finished += e.path().extension() != ".part";
        return finished;
    };
    // A launch does not wait for its game to finish, so this polls up to 600 times at 50 ms, about
    // 30 seconds.
    for (int i = 0; i < 600 && count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(count(), 3) << "every launch runs its own process";
    for (const auto& e : fs::directory_iterator(records)) {
        std::istringstream record(read_bytes(e.path()));
        std::string cwd, argc, ppid;
        record >> cwd >> argc >> ppid;
        // The game inherits the launcher's working directory, not the folder it is stored in.
        EXPECT_EQ(fs::path(cwd), fs::current_path());
        EXPECT_EQ(argc, "0");
        EXPECT_NE(ppid, std::to_string(getpid()));
    }
}

TEST_F(GameFiles, UninstallDeletesTheTreeButNotWhatItsLinksPointTo) {
    const auto outside = tmp.path() / "outside";
    write_bytes(outside / "keep.txt", "keep");
    write_bytes(outside / "inner" / "keep2.txt", "keep2");
    const auto game = tmp.path() / "Games" / "Orv";
    write_bytes(game / "game.exe", "x");
    write_bytes(game / "data" / "deeper" / "level.bin", "y");
    fs::create_directories(game / "empty");
    // A delete that followed these links would reach into the outside folder, or could fail on the
    // broken one.
    fs::create_directory_symlink(outside, game / "data" / "linked-folder");
    fs::create_symlink(outside / "keep.txt", game / "linked-file");
    fs::create_symlink(tmp.path() / "nowhere", game / "broken-link");

    auto r = run("uninstall_game", {{"installPath", with_backslashes(game.string())}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    // symlink_status looks at the entry itself, so even a dangling link left at this path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(game)));
    EXPECT_TRUE(fs::exists(tmp.path() / "Games"));
    EXPECT_EQ(read_bytes(outside / "keep.txt"), "keep");
    EXPECT_EQ(read_bytes(outside / "inner" / "keep2.txt"), "keep2");
}

TEST_F(GameFiles, UninstallOfALinkedInstallFolderRemovesOnlyTheLink) {
    write_bytes(tmp.path() / "real" / "game.exe", "x");
    // The install path itself is a link here; following it would delete the real game.
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    ASSERT_TRUE(run("uninstall_game", {{"installPath", (tmp.path() / "link").string()}}).ok);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "link")));
    EXPECT_EQ(read_bytes(tmp.path() / "real" / "game.exe"), "x");
}

TEST_F(GameFiles, UninstallRejectsWhatIsNotAFolderWithTheSystemText) {
    write_bytes(tmp.path() / "file.exe", "x");
    // A missing folder is an error, not a delete with nothing to do. The empty path gets the
    // system text too, unlike in launch_game, which has its own message.
    expect_rejections("uninstall_game", "installPath", {
        {(tmp.path() / "missing").string(), "No such file or directory (os error 2)"},
        {"", "No such file or directory (os error 2)"},
        {(tmp.path() / "file.exe").string(), "Not a directory (os error 20)"},
    });
    EXPECT_EQ(read_bytes(tmp.path() / "file.exe"), "x");
}

TEST_F(GameFiles, UninstallStopsAtAFolderItMayNotChange) {
    if (geteuid() == 0) GTEST_SKIP() << "root deletes from read-only folders";
    const auto game = tmp.path() / "Orv";
    write_bytes(game / "locked" / "save.dat", "x");
    // Deleting a file needs write permission on its folder, not on the file, so save.dat cannot be
    // removed.
    fs::permissions(game / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto r = run("uninstall_game", {{"installPath", game.string()}});
    // Permissions come back before the assertions, so a failure still leaves a folder that can be
    // cleaned up.
    fs::permissions(game / "locked", fs::perms::owner_all);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Permission denied (os error 13)");
    EXPECT_TRUE(fs::exists(game / "locked" / "save.dat"));
}

TEST_F(GameFiles, AvailableDisksStartWithTheHomeFolderAndTellTheirFreeSpace) {
    test::ScopedEnv home("HOME", tmp.path().string());
    const auto names = run("get_available_disks");
    ASSERT_TRUE(names.ok) << names.error;
    ASSERT_TRUE(names.value.is_array());
    ASSERT_FALSE(names.value.empty());
    EXPECT_EQ(names.value[0], json(tmp.path().string()));
    for (const auto& disk : names.value) EXPECT_TRUE(disk.is_string());

    // The same disks in the same order, each with its free space.
    auto r = run("get_disk_space");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.size(), names.value.size()) << r.value;
    for (std::size_t i = 0; i < names.value.size(); ++i) EXPECT_EQ(r.value[i]["disk"], names.value[i]);
    // The home folder's disk can always be measured.
    EXPECT_TRUE(r.value[0]["freeBytes"].is_number_unsigned()) << r.value;
    for (const auto& disk : r.value) {
        EXPECT_TRUE(disk["disk"].is_string()) << disk;
        EXPECT_TRUE(disk["freeBytes"].is_number_unsigned() || disk["freeBytes"].is_null()) << disk;
    }
    // Free space is read beside the ordered commands, as a slow disk may keep it waiting.
    EXPECT_EQ(table.lane_of("get_disk_space"), Lane::Concurrent);
}

// On a disk nothing else writes to, the bytes told are the disk's own, read afresh at
// every call.
TEST_F(GameFiles, AvailableDisksTellTheFreeBytesOfEachDiskAsTheyAreNow) {
    const fs::path home_disk = tmp.path() / "home";
    test::SmallDisk disk(home_disk, 8 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    test::ScopedEnv home("HOME", home_disk.string());
    // at() throws on a missing index or key, which operator[] on a const value does not promise.
    const auto free_of_home = [&] {
        const auto r = run("get_disk_space");
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value.at(0).at("disk"), json(home_disk.string()));
        return r.value.at(0).at("freeBytes").get<std::uint64_t>();
    };
    EXPECT_EQ(free_of_home(), std::uint64_t{8} << 20);
    // 1 << 20 bytes is 1 MiB, a whole number of memory pages, so the 8 MiB disk drops to exactly 7
    // MiB. A figure kept from the first call would still say 8.
    write_bytes(home_disk / "save.dat", std::string(1 << 20, 'x'));
    EXPECT_EQ(free_of_home(), std::uint64_t{7} << 20);
}

}  // namespace
