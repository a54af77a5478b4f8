#pragma once
// Counts the time played: every game the launcher starts is watched (without being
// held) until it and the processes it handed over to have ended, and each run is a
// session in playtime.json. A launcher closed while games run writes their sessions
// up to that moment, marked open; the next start goes on watching a game that still
// runs and ends the session of one that is gone.
//
// Seconds come from the steady clock, so a wall clock set back never makes a session
// negative; a session's end is always its start plus its seconds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "event_sink.hpp"
#include "platform/game_process.hpp"
#include "progress/file_saver.hpp"
#include "progress/playtime_book.hpp"

namespace orv::progress {

struct TrackerOptions {
    // playtime.json; none keeps the sessions in memory only.
    std::optional<std::filesystem::path> file;
    // Sessions kept one by one; older ones are folded into per-game totals.
    std::size_t sessionLimit = 2000;
    std::function<std::int64_t()> wallClock;                          // default: the system's
    std::function<std::chrono::steady_clock::time_point()> steadyClock;  // default: steady_clock
};

class PlaytimeTracker {
public:
    // Reads the file (a damaged one is kept aside) and takes up the open sessions.
    PlaytimeTracker(EventSink& events, FileSaver& saver, TrackerOptions options = {});
    // Stops watching; sessions still running stay as last written.
    ~PlaytimeTracker();
    PlaytimeTracker(const PlaytimeTracker&) = delete;
    PlaytimeTracker& operator=(const PlaytimeTracker&) = delete;

    // A game was started as `process`: its session begins now. Emits playtime_changed.
    void started(std::uint32_t gameId, const Player& player, const platform::ProcessIdentity& process,
                 const std::filesystem::path& folder);

    // The launcher closes: the sessions of games still running are written up to now,
    // marked open, and nothing is counted after this. Returns once they are written.
    void close_for_exit();

    // get_playtime's answer: {totalSeconds, lastPlayed, sessions (newest first, at
    // most 20), running}.
    nlohmann::json playtime(const Player& player, std::uint32_t gameId) const;
    // The player's seconds over all games, and how many games they played.
    std::int64_t total_seconds(const Player& player) const;
    std::size_t games_played(const Player& player) const;
    // Ended sessions of `player` not yet marked sent, oldest first:
    // [{id, gameId, start, end, seconds}].
    nlohmann::json unsent(const std::string& player) const;
    // Marks those sessions of `player` sent; unknown ids are ignored.
    void mark_sent(const std::string& player, const std::vector<std::string>& ids);
    // The running game started last, if any runs (to tell which game reports).
    std::optional<std::uint32_t> latest_running_game() const;

private:
    struct Live {
        std::string sessionId;
        std::chrono::steady_clock::time_point since;
        std::int64_t secondsBefore = 0;  // counted before `since`
    };

    void ended(std::uint64_t key);
    std::int64_t seconds_of(const Live& live) const;
    void refresh(PlaySession& session, const Live& live) const;
    void save_locked();
    std::int64_t now() const;

    EventSink& events_;
    FileSaver& saver_;
    TrackerOptions options_;
    mutable std::mutex mutex_;
    PlaytimeBook book_;
    std::map<std::uint64_t, Live> live_;
    std::uint64_t nextKey_ = 1;
    bool closed_ = false;
    // Last: its thread calls ended() and must stop before the rest goes.
    std::unique_ptr<platform::ProcessWatcher> watcher_;
};

}  // namespace orv::progress
