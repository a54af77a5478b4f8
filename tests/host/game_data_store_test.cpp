/*
 * Drives the load, save and delete commands for per-game records through a command table and
 * checks both the replies and the exact bytes left on disk. Each test gets a temporary folder as
 * its configuration root; helpers send JSON arguments to the table, and the tests then read
 * games.json directly. Valid stores, unusable ones, concurrent callers and failing writes are
 * covered. Where a test lowers a limit or a permission, it puts it back before asserting.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "test_support.hpp"

using namespace orv;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using test::read_bytes;
using test::write_bytes;

// The store commands with the roaming data folder pointed at a temporary folder.
class GameDataStore : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Members are initialised in declaration order, so tmp has to stand before this and before the
    // paths below, which read tmp.path().
    test::ScopedEnv config{"XDG_CONFIG_HOME", tmp.path().string()};
    test::TestContext t;
    CommandTable table;
    fs::path folder = tmp.path() / "dud.edodiroridu.duz";
    fs::path file = folder / "games.json";
    fs::path backup = folder / "games.json.bak";

    void SetUp() override { register_game_data_commands(table); }

    CommandResult run(const std::string& name, json args = json::object()) {
        return table.dispatch(name, args, t.ctx);
    }
    CommandResult save(std::uint32_t id, const std::string& data) {
        return run("save_game_data", {{"gameId", id}, {"data", data}});
    }
    CommandResult remove(std::uint32_t id) { return run("delete_game_data", {{"gameId", id}}); }
    // The reply is a string holding the store's text, not a parsed object. EXPECT is used because
    // ASSERT cannot leave a function that returns a value.
    std::string load() {
        auto r = run("load_games_data");
        EXPECT_TRUE(r.ok) << r.error;
        return r.value.get<std::string>();
    }
    // Files other than games.json and its backup, such as a leftover temporary file.
    std::vector<std::string> strays() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            auto name = e.path().filename().string();
            if (name != "games.json" && name != "games.json.bak") names.push_back(name);
        }
        return names;
    }
};

TEST_F(GameDataStore, FirstStartLoadsAnEmptyObjectAndTheFirstSaveCreatesTheFile) {
    EXPECT_EQ(load(), "{}");
    EXPECT_FALSE(fs::exists(file));

    auto r = save(3, R"({"installed":true,"installedVersion":"1.0","execPath":"C:\\G\\a.exe","installPath":"C:\\G"})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    // Records are keyed by the id as text, indented by two spaces, with no newline after the last
    // brace.
    EXPECT_EQ(read_bytes(file),
              "{\n"
              "  \"3\": {\n"
              "    \"execPath\": \"C:\\\\G\\\\a.exe\",\n"
              "    \"installPath\": \"C:\\\\G\",\n"
              "    \"installed\": true,\n"
              "    \"installedVersion\": \"1.0\"\n"
              "  }\n"
              "}");
    EXPECT_EQ(load(), read_bytes(file));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(strays().empty());
}

TEST_F(GameDataStore, WritesMembersSortedByKeyBytesAtEveryLevelWithTextUnescaped) {
    // Keys compare as bytes: "B" (0x42) comes before "b" (0x62), and "é" starts with 0xC3, so it
    // follows "z" (0x7A). Ids are text too, which puts 7 after 4294967295 because '7' is greater
    // than '4'.
    ASSERT_TRUE(save(7, R"({"title":"Игра «Орв» ✓","z":{},"é":[],"A":{"b":1,"B":[1,"x"]},"path":"D:\\Игры\\x"})").ok);
    ASSERT_TRUE(save(12, "5").ok);
    ASSERT_TRUE(save(4294967295u, "null").ok);
    ASSERT_TRUE(save(0, "\"tab\\tquote\\\" slash/\"").ok);
    EXPECT_EQ(read_bytes(file),
              "{\n"
              "  \"0\": \"tab\\tquote\\\" slash/\",\n"
              "  \"12\": 5,\n"
              "  \"4294967295\": null,\n"
              "  \"7\": {\n"
              "    \"A\": {\n"
              "      \"B\": [\n"
              "        1,\n"
              "        \"x\"\n"
              "      ],\n"
              "      \"b\": 1\n"
              "    },\n"
              "    \"path\": \"D:\\\\Игры\\\\x\",\n"
              "    \"title\": \"Игра «Орв» ✓\",\n"
              "    \"z\": {},\n"
              "    \"é\": []\n"
              "  }\n"
              "}");
}

TEST_F(GameDataStore, SaveReplacesAWholeRecordAndDeleteRemovesOnlyItsOwn) {
    ASSERT_TRUE(save(3, R"({"a":1,"b":2})").ok);
    ASSERT_TRUE(save(4, R"({"keep":true})").ok);
    // The second save for id 3 replaces rather than merges, so "a" and "b" are gone afterwards.
    ASSERT_TRUE(save(3, R"({"c":3})").ok);
    EXPECT_EQ(json::parse(read_bytes(file)), json::parse(R"({"3":{"c":3},"4":{"keep":true}})"));

    ASSERT_TRUE(remove(3).ok);
    EXPECT_EQ(read_bytes(file), "{\n  \"4\": {\n    \"keep\": true\n  }\n}");
    ASSERT_TRUE(remove(4).ok);
    EXPECT_EQ(read_bytes(file), "{}");
}

// Store commands from several threads at once (the ordered lane is not the only
// caller): no save is lost to another's read-modify-write.
TEST_F(GameDataStore, SavesFromSeveralThreadsAtOnceKeepEveryRecord) {
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Ids are distinct across threads: t = 0 writes 1 to 10 and t = 7 writes 71 to 80.
            // With 80 different keys, a record lost to a stale copy shows as a smaller size below.
            // t is captured by copy because the outer loop changes it while threads run.
            for (int i = 0; i < kEach; ++i)
                if (!save(static_cast<std::uint32_t>(1 + t * kEach + i), R"({"installed":true})").ok) ++failures;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const json stored = json::parse(read_bytes(file));
    EXPECT_EQ(stored.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_TRUE(strays().empty());
}

TEST_F(GameDataStore, DeletingAMissingIdStillWritesTheFile) {
    // No file exists yet, so the delete starts from an empty object and creates it.
    auto r = remove(9);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(read_bytes(file), "{}");
}

TEST_F(GameDataStore, InvalidDataIsRejectedWithTheReadersMessageAndTheFileUnchanged) {
    const std::string before = "{\"1\":true}";  // not in writing form: any rewrite would show
    write_bytes(file, before);
    for (const char* data : {"{", "", "{\"a\":}", "[1,]"}) {
        SCOPED_TRACE(data);
        auto r = save(1, data);
        ASSERT_FALSE(r.ok);
        EXPECT_NE(r.error.find("parse error"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("line 1, column"), std::string::npos) << r.error;
        EXPECT_EQ(read_bytes(file), before);
    }
    EXPECT_FALSE(fs::exists(backup));
}

// A file the store cannot use: load hands its text over (when it is UTF-8); the next
// save starts from an empty object and keeps the old bytes in games.json.bak.
TEST_F(GameDataStore, AnUnusableStoreIsBackedUpBeforeTheFirstRewrite) {
    struct Case {
        const char* name;
        std::string content;
        std::string loaded;
    };
    // null and the array are valid JSON but not objects, so they cannot hold records. The byte
    // 0xFF never occurs in UTF-8, so that text cannot be handed over and load answers {}, while
    // the backup still gets the raw bytes.
    const std::vector<Case> cases = {
        {"null", "null", "null"},
        {"not JSON", "Hello, world", "Hello, world"},
        {"half written", "{\"1\": {\"installed\": tr", "{\"1\": {\"installed\": tr"},
        {"array", "[1, 2]", "[1, 2]"},
        {"byte-order mark", "\xEF\xBB\xBF{\"5\": 1}", "\xEF\xBB\xBF{\"5\": 1}"},
        {"not UTF-8", "{\"5\": \"\xFF\"}", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise a backup from the previous case could be mistaken for this one's.
        fs::remove(backup);
        write_bytes(file, c.content);
        EXPECT_EQ(load(), c.loaded);

        auto r = save(2, "true");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(read_bytes(file), "{\n  \"2\": true\n}");
        EXPECT_EQ(read_bytes(backup), c.content);
    }
}

TEST_F(GameDataStore, DeleteRewritesAStoreThatIsNotAnObjectUnchanged) {
    write_bytes(file, "[1,2]");
    // Unlike a save, a delete does not swap the array for an empty object; it only lays it out
    // again, and the old bytes still go to the backup.
    ASSERT_TRUE(remove(1).ok);
    EXPECT_EQ(read_bytes(file), "[\n  1,\n  2\n]");
    EXPECT_EQ(read_bytes(backup), "[1,2]");
}

TEST_F(GameDataStore, AWriteCutShortLeavesTheOldFileIntact) {
    ASSERT_TRUE(save(1, R"({"installed":true})").ok);
    const std::string before = read_bytes(file);

    // A file size limit makes the write stop part-way, as a full disk would.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit drops, so an unprivileged process may raise it again afterwards.
    small.rlim_cur = 16;
    // Crossing the limit sends SIGXFSZ, which ends the process by default. Ignoring it first makes
    // the write return EFBIG (27) instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = save(2, R"({"installPath":"a path longer than the limit"})");
    // Restored before any assertion, since a failing ASSERT returns at once and would leave the
    // limit on later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "File too large (os error 27)");
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_TRUE(strays().empty());
}

TEST_F(GameDataStore, AReadOnlyFolderRejectsWithTheSystemTextAndKeepsTheFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(save(1, "1").ok);
    // Without write permission on the folder no entry can be created or renamed there, while
    // games.json can still be read.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = save(2, "2");
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Permission denied (os error 13)");
    EXPECT_EQ(read_bytes(file), "{\n  \"1\": 1\n}");
}

TEST_F(GameDataStore, AFolderThatCannotBeCreatedFailsTheWriteAndLoadsEmpty) {
    // A path that goes through a regular file fails with ENOTDIR (20). Load treats that as no
    // store, but both writing commands report it.
    write_bytes(folder, "a file where the folder belongs");
    EXPECT_EQ(load(), "{}");
    auto r = save(1, "1");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Not a directory (os error 20)");
    r = remove(1);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Not a directory (os error 20)");
}

TEST_F(GameDataStore, TheDataFolderIsCreatedWithItsParents) {
    // Overrides the fixture's value after the commands were registered, so the folder must be
    // looked up when a command runs. The file member still names the old place.
    test::ScopedEnv deeper("XDG_CONFIG_HOME", (tmp.path() / "a" / "b").string());
    ASSERT_TRUE(remove(1).ok);
    EXPECT_EQ(read_bytes(tmp.path() / "a" / "b" / "dud.edodiroridu.duz" / "games.json"), "{}");
}

TEST_F(GameDataStore, GameIdsMustBeWholeNumbersInRange) {
    // 4294967296 is 2^32, one past the largest id; cut to 32 bits it would become 0, and -1 would
    // become 4294967295.
    for (const json& id : {json(-1), json(5.5), json("5"), json(4294967296ull)}) {
        SCOPED_TRACE(id.dump());
        EXPECT_FALSE(run("save_game_data", {{"gameId", id}, {"data", "1"}}).ok);
        EXPECT_FALSE(run("delete_game_data", {{"gameId", id}}).ok);
    }
    // A delete of an unknown id would have written {}, so a missing file shows that ids are
    // checked before anything is written.
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
