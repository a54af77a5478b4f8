// The progress commands the page calls: their shapes, launch_game telling the game
// it counts, and sending the progress to the account service exactly once.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app_identity.hpp"
#include "commands/commands.hpp"
#include "held_game.hpp"
#include "progress/progress.hpp"
#include "test_support.hpp"

using namespace orv;
using namespace orv::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Compared as a set, so the order of keys doesn't matter, but a missing key and an extra one both
// fail.
std::set<std::string> keys_of(const json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

class ProgressCommandsTest : public ::testing::Test {
protected:
    // Registered once for the whole test: commands get the context at each dispatch, so a restart
    // only has to change the pointer in it.
    ProgressCommandsTest() { register_all_commands(table); }

    // The old object is destroyed before the new one opens the same folder, so the new one reads
    // what the old one left and the two never work on the files together. The context's pointer is
    // cleared first so that it never points at a destroyed object.
    void restart() {
        t.ctx.progress = nullptr;
        progress.reset();
        progress::ProgressOptions options;
        options.folder = tmp.path() / "data";
        progress = std::make_unique<progress::Progress>(t.events, options);
        t.ctx.progress = progress.get();
    }
    void SetUp() override { restart(); }

    // For calls that must succeed. Tests of a refusal call dispatch themselves, because this would
    // record a failure.
    json run(const std::string& command, const json& args = json::object()) {
        const auto r = table.dispatch(command, args, t.ctx);
        EXPECT_TRUE(r.ok) << command << ": " << r.error;
        return r.value;
    }
    void sign_in(const char* name) { t.auth.session.set(SignedInPlayer{name, "token"}); }
    void sign_out() { t.auth.session.set(std::nullopt); }
    // A session of no length for the player signed in now, ended at once.
    void played(std::uint32_t gameId) {
        // An empty process list leaves nothing to wait for, so the session is over when it starts.
        progress->playtime.started(gameId, progress::current_player(t.auth), {}, tmp.path());
    }
    std::size_t changes() const {
        std::size_t n = 0;
        // The comparison adds 1 or 0. This counts what has arrived by now, while wait_changes
        // waits for events still to come.
        for (const auto& e : t.events.events()) n += e.name == "playtime_changed";
        return n;
    }
    void wait_changes(std::size_t n) {
        t.events.wait_for([&](const auto& list) {
            std::size_t seen = 0;
            for (const auto& e : list) seen += e.name == "playtime_changed";
            return seen >= n;
        });
    }

    // The order matters: the environment variable needs the folder's path and is set before the
    // context is made. The progress object comes last, so it is destroyed first, while the event
    // sink it was given still exists.
    TempDir tmp;
    ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
    TestContext t;
    CommandTable table;
    std::unique_ptr<progress::Progress> progress;
};

TEST_F(ProgressCommandsTest, NoneRunsOnTheOrderedLane) {
    for (const char* name :
         {"get_playtime", "get_achievements", "get_player_summary", "get_unsent_progress", "mark_progress_sent"}) {
        // Stops the test for an unknown command, because the next line dereferences the answer.
        ASSERT_TRUE(table.lane_of(name)) << name;
        EXPECT_NE(*table.lane_of(name), Lane::Ordered) << name;
    }
}

TEST_F(ProgressCommandsTest, AnswersInTheAgreedShapes) {
    sign_in("alice");
    HeldGame game(tmp.path() / "Sky Tiles", HeldGame::Shape::Waits);
    EXPECT_EQ(run("launch_game", {{"path", game.program().string()}, {"gameId", 5}}),
              "Запущено: " + game.program().string());
    wait_changes(1);
    json playtime = run("get_playtime", {{"gameId", 5}});
    EXPECT_EQ(keys_of(playtime), (std::set<std::string>{"totalSeconds", "lastPlayed", "sessions", "running"}));
    EXPECT_EQ(playtime["running"], true);
    // The game's exit is noticed in the background, so the second event has to be awaited before
    // the session can be read as ended.
    game.release();
    wait_changes(2);
    playtime = run("get_playtime", {{"gameId", 5}});
    EXPECT_EQ(playtime["running"], false);
    ASSERT_EQ(playtime["sessions"].size(), 1u);
    EXPECT_EQ(keys_of(playtime["sessions"][0]), (std::set<std::string>{"start", "end", "seconds"}));
    EXPECT_TRUE(playtime["lastPlayed"].is_string());

    ASSERT_TRUE(progress->achievements.record("alice", 5, {{"id", "a1"}, {"title", "Первый"}, {"desc", "d1"}}));
    // Has an icon and no description. The exact key set checked below shows that the icon is not
    // passed on and that the description is there all the same.
    ASSERT_TRUE(progress->achievements.record("alice", 5, {{"id", "a2"}, {"title", "Второй"}, {"icon", "🧩"}}));
    const json earned = run("get_achievements", {{"gameId", 5}});
    ASSERT_EQ(earned.size(), 2u);
    EXPECT_EQ(earned[0]["id"], "a2") << "newest first";
    // Recorded under "desc" but answered as "description".
    EXPECT_EQ(earned[1]["description"], "d1");
    EXPECT_EQ(keys_of(earned[0]), (std::set<std::string>{"id", "title", "description", "earnedAt"}));
    EXPECT_EQ(run("get_achievements", {{"gameId", 6}}), json::array());

    // Real clocks run in this test, so the total is taken from the earlier answer instead of being
    // a fixed number.
    EXPECT_EQ(run("get_player_summary"),
              (json{{"totalSeconds", playtime["totalSeconds"]}, {"gamesPlayed", 1}, {"achievements", 2}}));
    sign_out();
    EXPECT_EQ(run("get_player_summary"), (json{{"totalSeconds", 0}, {"gamesPlayed", 0}, {"achievements", 0}}));
    EXPECT_EQ(run("get_achievements", {{"gameId", 5}}), json::array());

    EXPECT_FALSE(table.dispatch("get_playtime", json::object(), t.ctx).ok) << "gameId is required";
    // A text "5" is refused, not read as a number or treated as if no id had been given.
    EXPECT_FALSE(table.dispatch("launch_game", {{"path", "/x"}, {"gameId", "5"}}, t.ctx).ok)
        << "a gameId that is given must be one";
}

TEST_F(ProgressCommandsTest, LaunchWithoutGameIdFindsTheRecordByItsExecutable) {
    // Two real games, only one of which gets a record, so the difference in counting can only come
    // from the lookup.
    HeldGame known(tmp.path() / "games" / "Known", HeldGame::Shape::Waits);
    HeldGame unknown(tmp.path() / "games" / "Unknown", HeldGame::Shape::Waits);
    fs::create_directories(tmp.path() / "config" / kAppIdentifier);
    // Records are keyed by the game id as text, so the match for the known game must give 9. The
    // entry under 10 is not an object and must be passed over without spoiling the search.
    std::ofstream(tmp.path() / "config" / kAppIdentifier / "games.json")
        << json{{"9", {{"execPath", known.program().string()}, {"installPath", known.folder().string()}}},
                {"10", "not a record"}}
               .dump();
    sign_in("alice");
    run("launch_game", {{"path", unknown.program().string()}});
    EXPECT_EQ(changes(), 0u) << "a game without a record is not counted";
    // A null gameId is treated like a missing one, so the record is searched for by path.
    run("launch_game", {{"path", known.program().string()}, {"gameId", nullptr}});
    // Read without waiting: the event has been sent by the time launch_game returns. That also
    // makes the zero above meaningful.
    EXPECT_EQ(changes(), 1u);
    EXPECT_EQ(run("get_playtime", {{"gameId", 9}})["running"], true);
    known.release();
    // Not counted, but still a real process that has to be let go.
    unknown.release();
    wait_changes(2);
    EXPECT_EQ(run("get_playtime", {{"gameId", 9}})["sessions"].size(), 1u);
}

TEST_F(ProgressCommandsTest, ProgressIsOfferedForSendingExactlyOnce) {
    // Four sessions follow: one without a player, one for bob and two for alice. Only alice's two
    // may be offered while she is signed in.
    sign_out();
    played(1);  // no account: never offered
    sign_in("bob");
    played(1);
    sign_in("alice");
    played(1);
    played(2);
    progress->achievements.record("alice", 1, {{"id", "a1"}, {"title", "t"}});
    progress->achievements.record("alice", std::nullopt, {{"id", "orphan"}});  // no game known: not sent

    json unsent = run("get_unsent_progress");
    ASSERT_EQ(unsent["sessions"].size(), 2u);
    ASSERT_EQ(unsent["achievements"].size(), 1u);
    EXPECT_EQ(keys_of(unsent["sessions"][0]), (std::set<std::string>{"id", "gameId", "start", "end", "seconds"}));
    EXPECT_EQ(keys_of(unsent["achievements"][0]),
              (std::set<std::string>{"gameId", "id", "title", "description", "earnedAt"}));
    EXPECT_NE(unsent["sessions"][0]["id"], unsent["sessions"][1]["id"]);

    const json first = unsent["sessions"][0]["id"];
    // The unknown id stands beside a real one to show that it is ignored and doesn't stop the rest
    // from being marked.
    const json mark{{"sessionIds", json::array({first, "no-such-id"})},
                    {"achievements", json::array({json{{"gameId", 1}, {"id", "a1"}}})}};
    EXPECT_EQ(run("mark_progress_sent", mark), nullptr);
    EXPECT_EQ(run("mark_progress_sent", mark), nullptr) << "marking again changes nothing";
    unsent = run("get_unsent_progress");
    ASSERT_EQ(unsent["sessions"].size(), 1u);
    EXPECT_NE(unsent["sessions"][0]["id"], first);
    EXPECT_TRUE(unsent["achievements"].empty());

    // Another player cannot mark alice's sessions, nor see them.
    sign_in("bob");
    const json bobs = run("get_unsent_progress");
    ASSERT_EQ(bobs["sessions"].size(), 1u);
    // The command succeeds although the id is alice's. That it had no effect shows further down,
    // where her session is still offered after the restart.
    run("mark_progress_sent", {{"sessionIds", json::array({unsent["sessions"][0]["id"]})}});
    sign_out();
    EXPECT_EQ(run("get_unsent_progress"), (json{{"sessions", json::array()}, {"achievements", json::array()}}));
    // With nobody signed in, marking bob's session succeeds too and changes nothing, as bob's last
    // count confirms.
    EXPECT_EQ(run("mark_progress_sent", {{"sessionIds", json::array({bobs["sessions"][0]["id"]})}}), nullptr);

    // What was marked stays marked after a restart; what was not is offered again.
    progress->saver.flush();
    restart();
    sign_in("alice");
    unsent = run("get_unsent_progress");
    ASSERT_EQ(unsent["sessions"].size(), 1u);
    EXPECT_TRUE(unsent["achievements"].empty());
    sign_in("bob");
    EXPECT_EQ(run("get_unsent_progress")["sessions"].size(), 1u);

    // In turn: a list that is text, an id that is a number, a negative game id, and an achievement
    // without a game id. Each is refused with the same message.
    for (const json& bad : {json{{"sessionIds", "x"}}, json{{"sessionIds", json::array({1})}},
                            json{{"achievements", json::array({json{{"gameId", -1}, {"id", "a"}}})}},
                            json{{"achievements", json::array({json{{"id", "a"}}})}}}) {
        const auto r = table.dispatch("mark_progress_sent", bad, t.ctx);
        EXPECT_FALSE(r.ok) << bad.dump();
        EXPECT_EQ(r.error, "Неверный список отправленного");
    }
}

}  // namespace

namespace {

TEST(AchievementLedger, ADamagedFileIsKeptAsideAndTextsAreBounded) {
    TempDir tmp;
    const fs::path file = tmp.path() / "achievements.json";
    // The entry's id is a number and not text, which makes the whole file count as damaged, so the
    // ledger starts empty.
    std::ofstream(file) << R"({"version":1,"earned":[{"player":"alice","id":5}]})";
    {
        // Made before the ledger, so it is still there when the ledger is destroyed at the end of
        // this block.
        progress::FileSaver saver;
        progress::LedgerOptions options;
        options.file = file;
        // The limits are small enough to tell apart: the third record for game 1 breaks the first,
        // and a fourth record overall breaks the second.
        options.perGameLimit = 2;
        options.totalLimit = 3;
        progress::AchievementLedger ledger(saver, options);
        EXPECT_EQ(ledger.count("alice"), 0u);
        const std::string longTitle(500, 'x');
        EXPECT_TRUE(ledger.record("alice", 1, {{"id", "a"}, {"title", longTitle}, {"desc", 7}}));
        EXPECT_TRUE(ledger.record("alice", 1, {{"id", "b"}}));
        EXPECT_FALSE(ledger.record("alice", 1, {{"id", "c"}})) << "beyond the bound per game";
        EXPECT_TRUE(ledger.record("alice", 2, {{"id", "c"}}));
        // Game 3 has no records yet, so only the overall limit can refuse this one: a, b and c
        // already make 3.
        EXPECT_FALSE(ledger.record("alice", 3, {{"id", "d"}})) << "beyond the bound in all";
        const json listed = ledger.list("alice", 1);
        ASSERT_EQ(listed.size(), 2u);
        // The list is newest first, so the second entry is "a", whose title of 500 characters was
        // cut to 200.
        EXPECT_EQ(listed[1]["title"].get<std::string>().size(), 200u);
        EXPECT_EQ(listed[1]["description"], "") << "a description that is not text is left out";
    }
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        copies += entry.path().filename().string().starts_with("achievements.json.damaged-");
    EXPECT_EQ(copies, 1u);
    // Nothing was flushed by hand, so this must come after the block has closed. The three entries
    // are a and b for game 1 and c for game 2; the two refused records are not among them.
    EXPECT_EQ(json::parse(std::ifstream(file))["earned"].size(), 3u) << "the destructor writes what was waiting";
}

}  // namespace
