// The playtime watcher on Windows with real processes: a game whose own program
// starts the real game and ends at once counts until that one ends, and a process
// that is gone, or a later one with its number, is not watched.
#include <gtest/gtest.h>

#include <fstream>

#include "ended_groups.hpp"
#include "platform/game_process.hpp"
#include "platform/path_text.hpp"
#include "test_support.hpp"
#include "windows_test_support.hpp"

using namespace orv;
using orv::test::EndedGroups;
namespace fs = std::filesystem;

namespace {

TEST(WindowsPlaytime, FollowsAGameThatHandsOverAndExits) {
    test::TempDir tmp;
    const fs::path folder = tmp.path() / platform::path_of_utf8("Игры") / "Sky Tiles";
    fs::create_directories(folder);
    // Both are copies of one probe that picks its part by its file name: as handover.exe it starts
    // the worker.exe beside it with "hold" and exits.
    for (const char* name : {"handover.exe", "worker.exe"})
        fs::copy_file(test::win::own_folder() / "orv_launch_probe.exe", folder / name);

    EndedGroups ended;
    auto watcher = platform::make_process_watcher(ended.callback());
    platform::ProcessIdentity launcher;
    ASSERT_EQ(platform::start_detached(folder / "handover.exe", launcher), 0);
    ASSERT_GT(launcher.pid, 0);
    ASSERT_NE(launcher.started, 0u);
    // Only the launcher is named here; the worker can be found only through the folder.
    ASSERT_TRUE(watcher->watch(1, {launcher}, folder));

    // All three conditions must hold in the same poll, because the launcher may still be running,
    // or the worker not yet listed, on earlier ones.
    ASSERT_TRUE(test::win::wait_until([&] {
        const auto members = watcher->members(1);
        return !platform::process_running(launcher) && members.size() == 1 && members[0].pid != launcher.pid;
    })) << "the worker in the game's folder takes the launcher's place";
    // Must be checked before the release below, after which the group is meant to end.
    EXPECT_EQ(ended.count(1), 0u);

    // The worker polls for this file in its working folder, inherited from the launcher, so the
    // launcher must have been started with `folder` as its own.
    std::ofstream(folder / "release") << "go";
    ASSERT_TRUE(ended.wait(1));
    EXPECT_TRUE(watcher->members(1).empty());
}

TEST(WindowsPlaytime, RefusesProcessesThatAreGoneOrNotTheOnesNamed) {
    test::TempDir tmp;
    const fs::path exe = tmp.path() / "quick.exe";
    fs::copy_file(test::win::own_folder() / "orv_launch_probe.exe", exe);
    EndedGroups ended;
    auto watcher = platform::make_process_watcher(ended.callback());
    platform::ProcessIdentity gone;
    ASSERT_EQ(platform::start_detached(exe, gone), 0);
    // Under this name and without arguments the probe writes launched.txt and exits, so the wait
    // is short.
    ASSERT_TRUE(test::win::wait_until([&] { return !platform::process_running(gone); }));
    // A folder with no programs in it, so that neither refusal below can be hidden by a process
    // found there.
    const fs::path empty = tmp.path() / "empty";
    fs::create_directories(empty);
    EXPECT_FALSE(watcher->watch(1, {gone}, empty));
    // The number belongs to a live process, so a check of the pid alone would accept it; only
    // comparing the start time refuses it.
    EXPECT_FALSE(watcher->watch(2, {{static_cast<std::int64_t>(GetCurrentProcessId()), 1}}, empty))
        << "this process's number with another creation time";
}

}  // namespace
