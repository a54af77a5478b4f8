// Playtime counted by the host: the process watcher with real processes that hand
// over and start children, the tracker's sessions across a launcher closed and
// started again, damaged files, clocks set back, and folding old sessions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ended_groups.hpp"
#include "held_game.hpp"
#include "platform/game_process.hpp"
#include "progress/iso_time.hpp"
#include "progress/playtime_book.hpp"
#include "progress/playtime_tracker.hpp"
#include "test_support.hpp"

using namespace orv;
using namespace orv::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The fixture's wall clock begins at this moment, so the tests write expected moments as offsets
// from it: kNoon + 90 is 12:01:30.
constexpr std::int64_t kNoon = 1799150400;  // 2027-01-05T12:00:00Z

// Read in binary so that a comparison covers the exact bytes. A file that can't be opened gives an
// empty string rather than an error.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The directory is walked in no fixed order, so callers check that there is exactly one copy
// before they look at the first.
std::vector<fs::path> damaged_copies(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(name + ".damaged-")) found.push_back(entry.path());
    return found;
}

// These checks are EXPECT because gtest's ASSERT needs a function returning void. After a failed
// start the test therefore goes on with whatever identity came back.
platform::ProcessIdentity start(const HeldGame& game) {
    platform::ProcessIdentity id;
    EXPECT_EQ(platform::start_detached(game.program(), id), 0);
    EXPECT_GT(id.pid, 0);
    return id;
}

// The wall clock and the steady clock of a tracker, moved by the test.
struct Clocks {
    // The two clocks are kept apart so that a test can make them disagree. They are atomic so that
    // a read on another thread, while the test moves them, is no data race.
    std::atomic<std::int64_t> wall{kNoon};
    std::atomic<std::int64_t> steadySeconds{0};
    // Fixed once for each Clocks, so trackers made one after the other from it read the same
    // steady time line.
    const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();

    progress::TrackerOptions options(const fs::path& file, std::size_t limit = 2000) {
        progress::TrackerOptions o;
        o.file = file;
        o.sessionLimit = limit;
        // Both clock functions hold a pointer to this object, so it must outlive the tracker that
        // gets the options.
        o.wallClock = [this] { return wall.load(); };
        o.steadyClock = [this] { return base + std::chrono::seconds(steadySeconds.load()); };
        return o;
    }
    // Moves both clocks alike, as ordinary time does. A test of a clock set back changes the
    // fields on its own instead.
    void pass(std::int64_t seconds) {
        wall += seconds;
        steadySeconds += seconds;
    }
};

// Compares the number alone, since the test learns of the child through a pid file and has no
// start time for it.
bool has_pid(const std::vector<platform::ProcessIdentity>& ids, pid_t pid) {
    return std::any_of(ids.begin(), ids.end(), [&](const auto& id) { return id.pid == pid; });
}

TEST(ProcessWatcher, FollowsAGameThatHandsOverAndExits) {
    TempDir tmp;
    HeldGame game(tmp.path() / "Sky Tiles", HeldGame::Shape::HandsOver);
    // Declared before the watcher, so it is destroyed after it and the callback never outlives
    // what it writes to.
    EndedGroups ended;
    auto watcher = platform::make_process_watcher(ended.callback());
    const auto launcher = start(game);
    // Also when the script has already handed over and gone: the folder tells.
    ASSERT_TRUE(watcher->watch(1, {launcher}, game.folder()));
    // The worker's number comes from the game itself, not from the watcher, so the check below
    // compares two independent sources.
    const pid_t worker = game.written_pid("worker.pid");
    ASSERT_GT(worker, 0);

    // The script is gone, the worker it started is what the game is now.
    ASSERT_TRUE(eventually([&] {
        const auto members = watcher->members(1);
        return !platform::process_running(launcher) && members.size() == 1 && members[0].pid == worker;
    })) << "the worker in the game's folder takes the script's place";
    // Must be checked before the release: the script's own exit must not be reported as the end of
    // the game.
    EXPECT_EQ(ended.count(1), 0u);

    game.release();
    ASSERT_TRUE(ended.wait(1));
    EXPECT_TRUE(watcher->members(1).empty());
    EXPECT_EQ(ended.count(1), 1u) << "ended once";
}

TEST(ProcessWatcher, FollowsAChildStartedOutsideTheFolder) {
    TempDir tmp;
    HeldGame game(tmp.path() / "Neon Racer", HeldGame::Shape::StartsChild);
    EndedGroups ended;
    auto watcher = platform::make_process_watcher(ended.callback());
    const auto parent = start(game);
    ASSERT_TRUE(watcher->watch(7, {parent}, game.folder()));
    // The child runs outside the game's folder, so the folder can't tie it to the game. What ties
    // it is being the child of a process already followed.
    const pid_t child = game.written_pid("child.pid");
    ASSERT_TRUE(eventually([&] { return has_pid(watcher->members(7), child); }))
        << "the child joins the game while its parent runs";

    game.release();
    // Waiting for the child above has to come before the release. Once the parent has exited, its
    // tie to the child can no longer be seen, and the group would look finished.
    ASSERT_TRUE(eventually([&] {
        const auto members = watcher->members(7);
        return members.size() == 1 && members[0].pid == child;
    }));
    EXPECT_EQ(ended.count(7), 0u) << "the game goes on in its child";
    // The release ends only the parent, so the child is killed here. That makes the group end and
    // leaves no process behind after the test.
    kill(child, SIGKILL);
    ASSERT_TRUE(ended.wait(7));
}

TEST(ProcessWatcher, RefusesProcessesThatAreGoneOrNotTheOnesNamed) {
    EndedGroups ended;
    auto watcher = platform::make_process_watcher(ended.callback());
    // A watched folder can bring processes into a group as well, so an empty one is used. Then
    // only the identities passed in decide the answer.
    TempDir empty;
    const platform::ProcessIdentity self{getpid(), 0};  // this number, but not this process's start
    platform::ProcessIdentity gone;
    ASSERT_EQ(platform::start_detached("/bin/true", gone), 0);
    // The program may still be running when start_detached returns, and watching it then could
    // rightly succeed.
    ASSERT_TRUE(eventually([&] { return !platform::process_running(gone); }));
    // The number belongs to this very process, which is alive, so false can only come from
    // comparing the start as well.
    EXPECT_FALSE(platform::process_running(self));
    EXPECT_FALSE(watcher->watch(1, {gone}, empty.path())) << "a process that ended";
    EXPECT_FALSE(watcher->watch(2, {self}, empty.path())) << "a later process with the same number";
    EXPECT_FALSE(watcher->watch(3, {}, empty.path()));
    EXPECT_TRUE(watcher->members(1).empty());
}

class PlaytimeTest : public ::testing::Test {
protected:
    fs::path file() const { return tmp.path() / "playtime.json"; }
    // Each call opens the same file with the same clocks, so a second tracker plays the part of
    // the launcher's next start.
    std::unique_ptr<progress::PlaytimeTracker> tracker(std::size_t limit = 2000) {
        return std::make_unique<progress::PlaytimeTracker>(events, saver, clocks.options(file(), limit));
    }
    // Writes wait in the saver, so the file is only up to date after the flush.
    json saved() {
        saver.flush();
        return json::parse(file_text(file()));
    }
    // Waits for the playtime_changed event number `n` (from 1) and returns it.
    json changed(std::size_t n) {
        std::vector<json> seen;
        events.wait_for([&](const auto& list) {
            // The predicate gets the whole list each time it runs, so the earlier matches are
            // dropped first or they would be counted twice.
            seen.clear();
            for (const auto& e : list)
                if (e.name == "playtime_changed") seen.push_back(e.payload);
            return seen.size() >= n;
        });
        // If the event never came, a null value is returned, so the caller's comparison fails
        // instead of reading past the end.
        return seen.size() >= n ? seen[n - 1] : json();
    }

    // Members are destroyed in reverse order, so the saver goes before the clocks, the events and
    // the folder. Trackers are locals of the tests and go before all of them, which they need
    // because they use these members.
    TempDir tmp;
    RecordingEventSink events;
    Clocks clocks;
    progress::FileSaver saver;
};

TEST_F(PlaytimeTest, CountsUntilTheGameItHandedOverToEnds) {
    HeldGame game(tmp.path() / "Sky Tiles", HeldGame::Shape::HandsOver);
    auto t = tracker();
    t->started(7, "alice", start(game), game.folder());
    EXPECT_EQ(changed(1), (json{{"game_id", 7}, {"running", true}}));
    EXPECT_TRUE(t->playtime("alice", 7)["running"]);
    // The worker's pid shows that the hand-over has happened, so the time counted from here on
    // belongs to the worker and not to the script.
    ASSERT_GT(game.written_pid("worker.pid"), 0);

    // The clocks move only when told to, so the figures are exact: 12:00:00 plus 90 seconds gives
    // the end 12:01:30. They must move before the release, because the end is read from them when
    // the game is seen to exit.
    clocks.pass(90);
    EXPECT_EQ(t->playtime("alice", 7)["totalSeconds"], 90) << "a running game counts as it goes";
    game.release();
    EXPECT_EQ(changed(2), (json{{"game_id", 7}, {"running", false}}));

    const json expected{{"totalSeconds", 90},
                        {"lastPlayed", "2027-01-05T12:01:30Z"},
                        {"sessions", json::array({{{"start", "2027-01-05T12:00:00Z"},
                                                   {"end", "2027-01-05T12:01:30Z"},
                                                   {"seconds", 90}}})},
                        {"running", false}};
    EXPECT_EQ(t->playtime("alice", 7), expected);
    // No player at all is a player of its own here, with a total kept apart from alice's.
    EXPECT_EQ(t->playtime(std::nullopt, 7)["totalSeconds"], 0) << "another player's time is theirs";
    EXPECT_EQ(t->playtime("alice", 8)["lastPlayed"], nullptr);

    // The file: owner-only, and read back by the next launcher.
    const json file = saved();
    ASSERT_EQ(file["sessions"].size(), 1u);
    EXPECT_EQ(file["sessions"][0]["player"], "alice");
    // The mark is written only for a session still going on, so an ended one doesn't carry it even
    // as false.
    EXPECT_FALSE(file["sessions"][0].contains("open"));
    struct stat st {};
    ASSERT_EQ(stat(this->file().c_str(), &st), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first tracker goes before the next one opens the same file, as with two runs of the
    // launcher.
    t.reset();
    EXPECT_EQ(tracker()->playtime("alice", 7), expected);
}

TEST_F(PlaytimeTest, ALauncherClosedWhileTheGameRunsLeavesItOpenForTheNextStart) {
    struct Case {
        const char* name;
        bool runsAtRestart;
        // A game still running is credited with the closed time too: 10 + 25 + 5 = 40. For one
        // that has gone, nobody saw when it ended, so it keeps the 10 seconds known at closing.
        std::int64_t expectedSeconds;  // 10 before closing; 25 closed; 5 after the restart
    };
    for (const Case& c : {Case{"still running", true, 40}, Case{"gone", false, 10}}) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file, so that sessions[0] below is the session of this case.
        fs::remove(file());
        HeldGame game(tmp.path() / c.name, HeldGame::Shape::Waits);
        const auto process = start(game);
        {
            auto first = tracker();
            first->started(3, "alice", process, game.folder());
            clocks.pass(10);
            // Unlike the end of a game, this saves the session as open, with its seconds so far
            // and its processes, for the next tracker to settle.
            first->close_for_exit();
            const json open = saved()["sessions"][0];
            EXPECT_EQ(open["open"], true);
            EXPECT_EQ(open["seconds"], 10);
            // The start is stored beside the pid so that the next launcher can tell this process
            // from a later one given the same number.
            EXPECT_EQ(open["processes"], (json::array({{{"pid", process.pid}, {"started", process.started}}})));
            EXPECT_TRUE(first->unsent("alice").empty()) << "an open session is not offered";
        }
        if (!c.runsAtRestart) {
            game.release();
            // Without this wait the second tracker could still find the process alive and carry
            // the session on.
            ASSERT_TRUE(eventually([&] { return !platform::process_running(process); }));
        }
        clocks.pass(25);
        auto second = tracker();
        // Asked right after construction: making the tracker already settles the open sessions,
        // either taking them up again or ending them.
        EXPECT_EQ(second->playtime("alice", 3)["running"], c.runsAtRestart);
        if (c.runsAtRestart) {
            clocks.pass(5);
            // The sink keeps events from the first tracker and the earlier case, so the wait is
            // for one more than there are now.
            const std::size_t before = events.events().size();
            game.release();
            events.wait_for([&](const auto& list) { return list.size() > before; });
        }
        const json session = saved()["sessions"][0];
        EXPECT_FALSE(session.contains("open"));
        EXPECT_EQ(session["seconds"], c.expectedSeconds);
        EXPECT_EQ(second->playtime("alice", 3)["totalSeconds"], c.expectedSeconds);
        EXPECT_FALSE(second->playtime("alice", 3)["running"]);
        ASSERT_EQ(second->unsent("alice").size(), 1u) << "ended now, so offered for sending";
    }
}

TEST_F(PlaytimeTest, AClockSetBackNeverMakesANegativeSession) {
    HeldGame game(tmp.path() / "Dungeon Dash", HeldGame::Shape::Waits);
    const auto process = start(game);
    {
        auto t = tracker();
        t->started(1, std::nullopt, process, game.folder());
        // The wall clock now reads earlier than the session's start, while the steady clock has
        // gone on by 30 seconds. Those 30 are what must be saved.
        clocks.wall -= 3600;  // the wall clock jumps an hour back
        clocks.steadySeconds += 30;
        t->close_for_exit();
    }
    // The steady clock stands still here, so the only measure of the closed time is a wall clock
    // that went backwards. Such a gap has to count as nothing.
    clocks.wall -= 86400;  // and a day further back while no launcher runs
    auto t = tracker();
    clocks.steadySeconds += 12;
    const std::size_t before = events.events().size();
    game.release();
    events.wait_for([&](const auto& list) { return list.size() > before; });
    const json session = saved()["sessions"][0];
    // 30 seconds before closing, none for the gap and 12 after it make 42. The wall clock is now
    // 90000 seconds behind, so an end read from it would lie before the start.
    EXPECT_EQ(session["seconds"], 42);
    EXPECT_EQ(session["start"], progress::iso_utc(kNoon));
    EXPECT_EQ(session["end"], progress::iso_utc(kNoon + 42)) << "the end is the start plus the seconds";
}

TEST_F(PlaytimeTest, ADamagedFileIsKeptAsideAndANewOneStarted) {
    // Each text breaks a different rule, and one broken entry is enough to reject the whole file.
    // The game id 4294967296 is one more than 32 unsigned bits can hold.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"version\":1,\"sessions\":["},
        {"not an object", "[]"},
        {"another version", R"({"version":2,"sessions":[],"totals":[]})"},
        {"negative seconds",
         R"({"version":1,"sessions":[{"id":"a","player":null,"gameId":1,"start":"2027-01-05T12:00:00Z","seconds":-5}],"totals":[]})"},
        {"game id out of range",
         R"({"version":1,"sessions":[],"totals":[{"player":"a","gameId":4294967296,"seconds":1,"lastPlayed":"2027-01-05T12:00:00Z"}]})"},
        {"moment not ISO",
         R"({"version":1,"sessions":[{"id":"a","player":null,"gameId":1,"start":"yesterday","seconds":5}],"totals":[]})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // Clears the copy left by the previous case, so that exactly one is expected each time.
        for (const auto& old : damaged_copies(tmp.path(), "playtime.json")) fs::remove(old);
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the tracker reads it.
        std::ofstream(file(), std::ios::binary) << text;
        auto t = tracker();
        // The copy is looked for before anything is played or flushed, so setting the file aside
        // is part of making the tracker.
        const auto copies = damaged_copies(tmp.path(), "playtime.json");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(file_text(copies[0]), text) << "kept byte for byte";
        EXPECT_EQ(saved(), (json{{"version", 1}, {"sessions", json::array()}, {"totals", json::array()}}));
        EXPECT_EQ(t->playtime("a", 1)["totalSeconds"], 0);
    }

    // A link in the file's place is moved aside as a link; what it points to is untouched.
    for (const auto& old : damaged_copies(tmp.path(), "playtime.json")) fs::remove(old);
    fs::remove(file());
    std::ofstream(tmp.path() / "elsewhere.json") << "keep me";
    fs::create_symlink(tmp.path() / "elsewhere.json", file());
    auto t = tracker();
    // Gives the tracker something to save, so that the write happens where the link used to be.
    t->started(2, "alice", {}, tmp.path());  // over at once
    saver.flush();
    // is_symlink looks at the entry itself and doesn't follow it, so this shows that a real file
    // has taken the link's place.
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(file_text(tmp.path() / "elsewhere.json"), "keep me");
    ASSERT_EQ(damaged_copies(tmp.path(), "playtime.json").size(), 1u);
    EXPECT_EQ(saved()["sessions"].size(), 1u);
}

TEST_F(PlaytimeTest, OldSessionsAreFoldedIntoTotalsWithinTheBound) {
    // With a limit of 3, the sessions at 60, 120, 180, 240 and 300 seconds past noon lose the
    // first two. Their shared total keeps the later moment, 120.
    auto t = tracker(3);
    for (int i = 0; i < 5; ++i) {
        clocks.pass(60);
        t->started(4, "alice", {}, tmp.path());  // sessions of no length, ended at once
    }
    const json file = saved();
    EXPECT_EQ(file["sessions"].size(), 3u);
    ASSERT_EQ(file["totals"].size(), 1u);
    EXPECT_EQ(file["totals"][0]["lastPlayed"], progress::iso_utc(kNoon + 120)) << "the two oldest, folded";
    // The answer joins the totals with the sessions still kept, so the newest kept one decides.
    EXPECT_EQ(t->playtime("alice", 4)["lastPlayed"], progress::iso_utc(kNoon + 300));
    // The game is now both in the totals and among the sessions, yet counts once.
    EXPECT_EQ(t->games_played("alice"), 1u);
}

TEST(PlaytimeBook, FoldsSentAndUnaccountedSessionsFirst) {
    using progress::PlaySession;
    auto session = [](const char* id, progress::Player player, std::int64_t seconds, bool sent, bool open) {
        PlaySession s;
        s.id = id;
        s.player = std::move(player);
        s.gameId = 1;
        s.start = kNoon;
        s.seconds = seconds;
        s.end = kNoon + seconds;
        s.sent = sent;
        s.open = open;
        return s;
    };
    struct Case {
        std::size_t limit;
        std::vector<std::string> kept;
        std::int64_t aliceFolded, nobodyFolded;
    };
    // What need not be sent goes first: at 3, the sent session (alice 10) and the one without a
    // player (30). At 2 the older unsent one follows, making alice 10 + 20 = 30, and at 0 the
    // newer one makes it 80. The limit can therefore be exceeded by open sessions.
    const std::vector<Case> cases = {
        {5, {"sent", "unsent-old", "nobody", "open", "unsent-new"}, 0, 0},
        {3, {"unsent-old", "open", "unsent-new"}, 10, 30},
        {2, {"open", "unsent-new"}, 30, 30},
        {0, {"open"}, 80, 30},  // an open session always stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        progress::PlaytimeBook book;
        book.sessions = {session("sent", "alice", 10, true, false), session("unsent-old", "alice", 20, false, false),
                         session("nobody", std::nullopt, 30, false, false), session("open", "alice", 40, false, true),
                         session("unsent-new", "alice", 50, false, false)};
        book.fold_to(c.limit);
        std::vector<std::string> kept;
        for (const auto& s : book.sessions) kept.push_back(s.id);
        EXPECT_EQ(kept, c.kept);
        std::int64_t alice = 0, nobody = 0;
        // The choice yields one of the two variables itself, so the seconds are added to that one.
        for (const auto& total : book.totals) (total.player ? alice : nobody) += total.seconds;
        EXPECT_EQ(alice, c.aliceFolded);
        EXPECT_EQ(nobody, c.nobodyFolded);
        // Written and read back, the book is the same.
        const auto again = progress::PlaytimeBook::from_json(book.to_json());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->to_json(), book.to_json());
    }
}

TEST(IsoTime, WritesAndReadsUtcSeconds) {
    EXPECT_EQ(progress::iso_utc(kNoon), "2027-01-05T12:00:00Z");
    EXPECT_EQ(progress::parse_iso_utc("2027-01-05T12:00:00Z"), kNoon);
    // The second text has the right form but names a day that doesn't exist, so checking the
    // pattern alone would not refuse it.
    for (const char* bad : {"2027-01-05T12:00:00", "2027-02-30T12:00:00Z", "2027-01-05 12:00:00Z", "", "x"})
        EXPECT_EQ(progress::parse_iso_utc(bad), std::nullopt) << bad;
    EXPECT_NE(progress::random_uuid(), progress::random_uuid());
    // A UUID in text is 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(progress::random_uuid().size(), 36u);
}

}  // namespace
