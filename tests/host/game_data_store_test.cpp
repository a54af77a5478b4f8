#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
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
    test::ScopedEnv config{"XDG_CONFIG_HOME", tmp.path().string()};
    test::TestContext t;
    CommandTable table;
    fs::path folder = tmp.path() / "dud.edodiroridu.duz";
    fs::path file = folder / "games.json";

    void SetUp() override { register_game_data_commands(table); }

    CommandResult run(const std::string& name, json args = json::object()) {
        return table.dispatch(name, args, t.ctx);
    }
    CommandResult save(std::uint32_t id, const std::string& data) {
        return run("save_game_data", {{"gameId", id}, {"data", data}});
    }
    CommandResult remove(std::uint32_t id) { return run("delete_game_data", {{"gameId", id}}); }
    std::string load() {
        auto r = run("load_games_data");
        EXPECT_TRUE(r.ok) << r.error;
        return r.value.get<std::string>();
    }
    static bool is_damaged_copy(const fs::path& p) {
        return p.filename().string().starts_with("games.json.damaged-");
    }
    // The copies of damaged files, by name.
    std::vector<fs::path> copies() const {
        std::vector<fs::path> found;
        if (!fs::exists(folder)) return found;
        for (const auto& e : fs::directory_iterator(folder))
            if (is_damaged_copy(e.path())) found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found;
    }
    // Files other than games.json and the damaged copies, such as a leftover temporary file.
    std::vector<std::string> strays() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != "games.json" && !is_damaged_copy(e.path()))
                names.push_back(e.path().filename().string());
        return names;
    }
    // The paths of the damaged copies the page was told of, in order.
    std::vector<std::string> told_copies() const {
        std::vector<std::string> paths;
        for (const auto& e : t.events.events()) {
            EXPECT_EQ(e.name, "games_data_damaged");
            paths.push_back(e.payload.at("copy").get<std::string>());
        }
        return paths;
    }
};

// The local date and time, `ahead` seconds from now, as a damaged copy's name carries it.
std::string local_stamp(int ahead = 0) {
    const std::time_t now = std::time(nullptr) + ahead;
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

TEST_F(GameDataStore, FirstStartLoadsAnEmptyObjectAndTheFirstSaveCreatesTheFile) {
    EXPECT_EQ(load(), "{}");
    EXPECT_FALSE(fs::exists(file));

    auto r = save(3, R"({"installed":true,"installedVersion":"1.0","execPath":"C:\\G\\a.exe","installPath":"C:\\G"})");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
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
    EXPECT_TRUE(copies().empty());
    EXPECT_TRUE(strays().empty());
    EXPECT_TRUE(t.events.events().empty());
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
    EXPECT_TRUE(copies().empty());
}

// A file the store cannot use: load hands its text over (when it is UTF-8); the next
// save starts from an empty object and keeps the old bytes in a copy of their own,
// which the page hears of.
TEST_F(GameDataStore, AnUnusableStoreIsKeptInACopyBeforeTheFirstRewrite) {
    struct Case {
        const char* name;
        std::string content;
        std::string loaded;
    };
    const std::vector<Case> cases = {
        {"null", "null", "null"},
        {"not JSON", "Hello, world", "Hello, world"},
        {"empty", "", ""},
        {"half written", "{\"1\": {\"installed\": tr", "{\"1\": {\"installed\": tr"},
        {"array", "[1, 2]", "[1, 2]"},
        {"byte-order mark", "\xEF\xBB\xBF{\"5\": 1}", "\xEF\xBB\xBF{\"5\": 1}"},
        {"not UTF-8", "{\"5\": \"\xFF\"}", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& copy : copies()) fs::remove(copy);
        const size_t toldBefore = t.events.events().size();
        write_bytes(file, c.content);
        EXPECT_EQ(load(), c.loaded);

        auto r = save(2, "true");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(read_bytes(file), "{\n  \"2\": true\n}");
        ASSERT_EQ(copies().size(), 1u);
        EXPECT_EQ(read_bytes(copies()[0]), c.content);
        EXPECT_EQ(told_copies().size(), toldBefore + 1);
        EXPECT_EQ(told_copies().back(), copies()[0].string());
    }
    EXPECT_TRUE(strays().empty());
}

TEST_F(GameDataStore, DeleteRewritesAStoreThatIsNotAnObjectUnchanged) {
    write_bytes(file, "[1,2]");
    ASSERT_TRUE(remove(1).ok);
    EXPECT_EQ(read_bytes(file), "[\n  1,\n  2\n]");
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(read_bytes(copies()[0]), "[1,2]");
    EXPECT_EQ(told_copies(), std::vector{copies()[0].string()});
}

// A second damage keeps its own copy beside the first; each name carries the local
// date and time of its making, a name already taken (as within one second) is never
// replaced, and the page hears of each copy once.
TEST_F(GameDataStore, EachDamagedFileKeepsACopyOfItsOwn) {
    const std::string before = local_stamp();
    // Copies taken for the next few seconds: the new ones must find other names.
    std::vector<fs::path> taken;
    for (int ahead = 0; ahead < 5; ++ahead) {
        taken.push_back(folder / ("games.json.damaged-" + local_stamp(ahead)));
        write_bytes(taken.back(), "an earlier copy");
    }
    write_bytes(file, "first {");
    ASSERT_TRUE(save(1, "1").ok);
    write_bytes(file, "second [");
    ASSERT_TRUE(remove(1).ok);
    write_bytes(file, "third");
    ASSERT_TRUE(save(3, "3").ok);
    ASSERT_TRUE(save(4, "4").ok);  // a sound file: no copy
    const std::string after = local_stamp();

    for (const auto& copy : taken) EXPECT_EQ(read_bytes(copy), "an earlier copy") << copy;
    const auto told = told_copies();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(read_bytes(told[0]), "first {");
    EXPECT_EQ(read_bytes(told[1]), "second [");
    EXPECT_EQ(read_bytes(told[2]), "third");
    EXPECT_EQ(copies().size(), taken.size() + 3);
    for (const auto& copy : told) {
        std::smatch m;
        const std::string name = fs::path(copy).filename().string();
        ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(games\.json\.damaged-(\d{8}-\d{6})(-\d+)?)"))) << name;
        EXPECT_GE(m[1].str(), before);
        EXPECT_LE(m[1].str(), after);
        EXPECT_EQ(fs::path(copy).parent_path(), folder);
    }
    EXPECT_EQ(json::parse(read_bytes(file)), json::parse(R"({"3":3,"4":4})"));
    EXPECT_TRUE(strays().empty());
}

// A games.json that is there but cannot be read may hold every record: save and
// delete refuse with the system's text and leave it as it was. Load answers {} as for
// no file, or fails when the read fails part-way (the page takes either as no records).
TEST_F(GameDataStore, AFileThatCannotBeReadRefusesEveryChangeAndStaysAsItWas) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
        // Whether the file is kept from being read by its mode alone, which root ignores.
        bool byMode = false;
        bool loadFails = false;
    };
    const std::vector<Case> cases = {
        {"a folder by that name",
         [&] {
             fs::create_directories(file);
             write_bytes(file / "inside", "kept");
         },
         "Is a directory (os error 21)"},
        {"a link leading to itself", [&] { fs::create_symlink("games.json", file); },
         "Too many levels of symbolic links (os error 40)"},
        // The first page of a process's memory is never mapped: reading it fails.
        {"a file that fails as it is read", [&] { fs::create_symlink("/proc/self/mem", file); },
         "Input/output error (os error 5)", false, true},
        {"no read permission", [&] { write_bytes(file, "{\"1\":true,\"2\":true}"); },
         "Permission denied (os error 13)", true},
    };
    // Everything in the data folder: links by target, folders by what is in them.
    std::function<std::string(const fs::path&)> describe = [&](const fs::path& p) {
        const auto type = fs::symlink_status(p).type();
        if (type == fs::file_type::symlink) return "link to " + fs::read_symlink(p).string();
        if (type != fs::file_type::directory) return "file " + read_bytes(p);
        std::vector<std::string> items;
        for (const auto& e : fs::directory_iterator(p)) items.push_back(e.path().filename().string() + ": " + describe(e.path()));
        std::sort(items.begin(), items.end());
        std::string out = "folder {";
        for (const auto& item : items) out += item + "; ";
        return out + "}";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.byMode && geteuid() == 0) continue;  // root reads whatever the mode says
        fs::create_directories(folder);
        c.make();
        const std::string before = describe(folder);
        if (c.byMode) fs::permissions(file, fs::perms::none);

        if (c.loadFails) EXPECT_FALSE(run("load_games_data").ok);
        else EXPECT_EQ(load(), "{}");
        for (const auto& r : {save(1, "1"), remove(1)}) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.error);
        }
        if (c.byMode) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(describe(folder), before);
        EXPECT_TRUE(t.events.events().empty());
        fs::remove_all(folder);
    }
}

// A write cut short leaves the old file as it was; a damaged one is not copied either,
// so the next rewrite makes the one copy of it.
TEST_F(GameDataStore, AWriteCutShortLeavesTheOldFileIntact) {
    for (const std::string before : {"{\n  \"1\": true\n}", "not JSON"}) {
        SCOPED_TRACE(before);
        write_bytes(file, before);

        // A file size limit makes the write stop part-way, as a full disk would.
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 16;
        auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        auto r = save(2, R"({"installPath":"a path longer than the limit"})");
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);

        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, "File too large (os error 27)");
        EXPECT_EQ(read_bytes(file), before);
        EXPECT_TRUE(strays().empty());
        EXPECT_TRUE(copies().empty());
        EXPECT_TRUE(t.events.events().empty());
    }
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
