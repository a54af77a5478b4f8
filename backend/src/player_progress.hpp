#pragma once
// Each player's time in games and achievements, as the launchers of their machines
// report them: play sessions keyed by the launcher's session id, achievements by game
// and achievement id. A record reported twice (a launcher that sends again after a
// lost reply) is stored once.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "database.hpp"

namespace orv::backend {

struct PlaySession {
    std::string id;
    std::int64_t game_id = 0;
    std::int64_t started_at = 0;  // Unix seconds
    std::int64_t ended_at = 0;
    std::int64_t seconds = 0;
};

struct EarnedAchievement {
    std::int64_t game_id = 0;
    std::string id;
    std::string title;
    std::string description;
    std::int64_t earned_at = 0;  // Unix seconds
};

// What one account may hold of each, so that no client can fill the database; far
// beyond what a player ever plays or earns.
inline constexpr std::int64_t kMaxStoredSessions = 100000;
inline constexpr std::int64_t kMaxStoredAchievements = 100000;

std::int64_t stored_sessions(Database& db, std::int64_t account_id);
std::int64_t stored_achievements(Database& db, std::int64_t account_id);

// Stores the record unless the account holds it already; true when it was new.
bool record_session(Database& db, std::int64_t account_id, const PlaySession& session);
bool record_achievement(Database& db, std::int64_t account_id, const EarnedAchievement& achievement);

// {totalSeconds, gamesPlayed, achievements, recent: [{gameId, id, title, description,
// earnedAt}] (the newest five)}.
nlohmann::json player_summary(Database& db, std::int64_t account_id);

}  // namespace orv::backend
