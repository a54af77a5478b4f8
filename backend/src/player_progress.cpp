/*
 * Keeps an account's play sessions and earned achievements in two tables and folds them into the
 * JSON summary. Inserts report whether a row was new; store_batch adds up those answers, then
 * calls the matching count, which must see the rows just inserted through the same db to enforce
 * the account's bound.
 */
#include "player_progress.hpp"

#include "clock.hpp"

namespace orv::backend {
namespace {

constexpr int kRecentAchievements = 5;

// The query must take the account id as its sole placeholder and return the count in its first
// column.
std::int64_t count_of(Database& db, const char* sql, std::int64_t account_id) {
    Statement s = db.prepare(sql);
    s.bind(1, account_id);
    return s.step() ? s.integer(0) : 0;
}

}  // namespace

std::int64_t stored_sessions(Database& db, std::int64_t account_id) {
    return count_of(db, "SELECT COUNT(*) FROM play_sessions WHERE user_id = ?", account_id);
}

std::int64_t stored_achievements(Database& db, std::int64_t account_id) {
    return count_of(db, "SELECT COUNT(*) FROM earned_achievements WHERE user_id = ?", account_id);
}

bool record_session(Database& db, std::int64_t account_id, const PlaySession& session) {
    // A conflict keeps the stored row as it was, so a session sent again with other times or
    // seconds changes nothing and yields false. Three records with one already held add 2 to
    // accepted.
    return db.prepare(
                 "INSERT INTO play_sessions(user_id, session_id, game_id, started_at, ended_at, seconds, received_at) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING")
               .bind(1, account_id)
               .bind(2, session.id)
               .bind(3, session.game_id)
               .bind(4, session.started_at)
               .bind(5, session.ended_at)
               .bind(6, session.seconds)
               .bind(7, now_seconds())
               .run() > 0;
}

bool record_achievement(Database& db, std::int64_t account_id, const EarnedAchievement& achievement) {
    return db.prepare(
                 "INSERT INTO earned_achievements(user_id, game_id, achievement_id, title, description, earned_at, "
                 "received_at) VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING")
               .bind(1, account_id)
               .bind(2, achievement.game_id)
               .bind(3, achievement.id)
               .bind(4, achievement.title)
               .bind(5, achievement.description)
               .bind(6, achievement.earned_at)
               .bind(7, now_seconds())
               .run() > 0;
}

nlohmann::json player_summary(Database& db, std::int64_t account_id) {
    // SUM over no rows is NULL, hence the COALESCE to 0. Sessions of 600 and 900 seconds in one
    // game give 1500 and 1.
    Statement time = db.prepare(
        "SELECT CAST(COALESCE(SUM(seconds), 0) AS BIGINT), COUNT(DISTINCT game_id) FROM play_sessions "
        "WHERE user_id = ?");
    time.bind(1, account_id);
    std::int64_t total_seconds = 0;
    std::int64_t games_played = 0;
    if (time.step()) {
        total_seconds = time.integer(0);
        games_played = time.integer(1);
    }

    nlohmann::json recent = nlohmann::json::array();
    // The ids break ties between equal times, so the limit cuts at the same records on each call.
    Statement newest = db.prepare(
        "SELECT game_id, achievement_id, title, description, earned_at FROM earned_achievements WHERE user_id = ? "
        "ORDER BY earned_at DESC, game_id, achievement_id LIMIT ?");
    newest.bind(1, account_id).bind(2, kRecentAchievements);
    while (newest.step()) {
        recent.push_back({{"gameId", newest.integer(0)},
                          {"id", newest.text(1)},
                          {"title", newest.text(2)},
                          {"description", newest.text(3)},
                          {"earnedAt", iso_time(newest.integer(4))}});
    }
    // The achievements figure counts all stored rows, not the recent list: 12 earned give 12 here
    // and 5 in recent.
    return {{"totalSeconds", total_seconds},
            {"gamesPlayed", games_played},
            {"achievements", stored_achievements(db, account_id)},
            {"recent", recent}};
}

}  // namespace orv::backend
