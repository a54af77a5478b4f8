// games.json in the roaming application-data folder of a disposable Windows profile
// (scripts/test-windows.sh makes one per run; elsewhere these tests skip rather than
// touch a player's records).
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"
#include "windows_test_support.hpp"

using namespace orv;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sends commands by name through a real command table into the store held by the test context,
// then compares the answers with the bytes of games.json. The folder is deleted before and after
// each test, so both tests start with no records.
class WindowsGamesStore : public ::testing::Test {
protected:
    CommandTable table;
    test::TestContext t;
    fs::path folder;
    fs::path file;

    void SetUp() override {
        // GTEST_SKIP returns from SetUp while `folder` is still empty. TearDown runs even after a
        // skip, and its empty check then keeps it from deleting anything.
        if (!test::win::environment(L"ORV_DISPOSABLE_PROFILE"))
            GTEST_SKIP() << "runs only in a disposable profile (scripts/test-windows.sh)";
        register_game_data_commands(table);
        auto roaming = platform::roaming_data_dir();
        ASSERT_TRUE(roaming);
        folder = *roaming / "dud.edodiroridu.duz";
        file = folder / "games.json";
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void TearDown() override {
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
    }
    CommandResult run(const std::string& name, json args = json::object()) { return table.dispatch(name, args, t.ctx); }
};

TEST_F(WindowsGamesStore, LivesInTheRoamingFolderUnderTheIdentifier) {
    const auto appdata = test::win::environment(L"APPDATA");
    ASSERT_TRUE(appdata);
    EXPECT_EQ(file, fs::path(*appdata) / "dud.edodiroridu.duz" / "games.json");

    // With the folder just deleted, loading has to answer an empty object rather than an error.
    EXPECT_EQ(run("load_games_data").value, "{}");
    const std::string record =
        R"({"installed":true,"installedVersion":"1.2","execPath":"C:\\Игры\\Орв\\game.exe","installPath":"C:\\Игры\\Орв"})";
    // `data` is JSON text, not a JSON value: the string "true" has to land in the file as the bare
    // boolean.
    ASSERT_TRUE(run("save_game_data", {{"gameId", 7}, {"data", record}}).ok);
    ASSERT_TRUE(run("save_game_data", {{"gameId", 12}, {"data", "true"}}).ok);
    // Keys are in text order, so "12" precedes "7", and the record's fields are sorted too,
    // whatever order they were sent in.
    const std::string expected =
        "{\n"
        "  \"12\": true,\n"
        "  \"7\": {\n"
        "    \"execPath\": \"C:\\\\Игры\\\\Орв\\\\game.exe\",\n"
        "    \"installPath\": \"C:\\\\Игры\\\\Орв\",\n"
        "    \"installed\": true,\n"
        "    \"installedVersion\": \"1.2\"\n"
        "  }\n"
        "}";
    // Read without a flush: once a save has answered, its content must already be readable.
    EXPECT_EQ(test::read_bytes(file), expected);
    EXPECT_EQ(run("load_games_data").value, expected);
    ASSERT_TRUE(run("delete_game_data", {{"gameId", 7}}).ok);
    EXPECT_EQ(test::read_bytes(file), "{\n  \"12\": true\n}");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file is left beside games.json";
}

TEST_F(WindowsGamesStore, AFileHeldByAnotherProgramRejectsWithTheSystemTextAndStays) {
    ASSERT_TRUE(run("save_game_data", {{"gameId", 1}, {"data", "1"}}).ok);
    const std::string before = test::read_bytes(file);
    // The store puts the file on the disk from a thread of its own, which opens it for
    // a moment; the other program takes the file once that is done.
    t.ctx.games.flush();
    // A local of the test body, so it is destroyed before TearDown deletes the folder.
    test::win::ExclusiveHold hold(file);
    ASSERT_TRUE(hold.held());
    const auto r = run("save_game_data", {{"gameId", 2}, {"data", "2"}});
    ASSERT_FALSE(r.ok);
    // Only the marker before the error number is matched, which leaves the system's own wording
    // free to vary.
    EXPECT_NE(r.error.find(" (os error "), std::string::npos) << r.error;
    EXPECT_EQ(test::read_bytes(file), before);
}

}  // namespace
