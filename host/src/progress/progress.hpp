#pragma once
// A player's progress kept by the host: the time played (playtime.json) and the
// achievements earned (achievements.json), both in the per-user data folder beside
// games.json and written on a thread of their own. main() creates one for the
// launcher's life; tests make their own over a folder of theirs.
#include <filesystem>
#include <optional>

#include "auth_state.hpp"
#include "event_sink.hpp"
#include "progress/achievement_ledger.hpp"
#include "progress/file_saver.hpp"
#include "progress/playtime_tracker.hpp"

namespace orv::progress {

struct ProgressOptions {
    // The folder of the two files; none keeps everything in memory.
    std::optional<std::filesystem::path> folder;
    TrackerOptions playtime;     // its file is set from `folder`
    LedgerOptions achievements;  // likewise
};

struct Progress {
    Progress(EventSink& events, ProgressOptions options);

    FileSaver saver;  // first, so that it is gone last
    AchievementLedger achievements;
    PlaytimeTracker playtime;
};

// Whose progress the launcher counts now: the signed-in player's name, or the "no
// account" bucket (nothing) while nobody is signed in.
Player current_player(const AuthState& auth);

}  // namespace orv::progress
