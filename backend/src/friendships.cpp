/*
 * Keeps friend requests and friendships in two tables. A request is one directed row, while a
 * friendship is a pair of mirrored rows, one per side, written and deleted together. That pairing
 * lets the lookups query a single direction.
 */
#include "friendships.hpp"

#include "clock.hpp"

namespace orv::backend {
namespace {

bool exists(Database& db, const char* sql, std::int64_t a, std::int64_t b) {
    Statement s = db.prepare(sql);
    s.bind(1, a).bind(2, b);
    return s.step();
}

}  // namespace

bool are_friends(Database& db, std::int64_t a, std::int64_t b) {
    // One direction is enough, because befriend() inserts both rows and unfriend() deletes both.
    return exists(db, "SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ?", a, b);
}

bool request_pending(Database& db, std::int64_t from, std::int64_t to) {
    return exists(db, "SELECT 1 FROM friend_requests WHERE from_user = ? AND to_user = ?", from, to);
}

void add_request(Database& db, std::int64_t from, std::int64_t to) {
    db.prepare("INSERT INTO friend_requests(from_user, to_user, created_at) VALUES(?, ?, ?)")
        .bind(1, from)
        .bind(2, to)
        .bind(3, now_seconds())
        .run();
}

bool drop_request(Database& db, std::int64_t from, std::int64_t to) {
    return db.prepare("DELETE FROM friend_requests WHERE from_user = ? AND to_user = ?").bind(1, from).bind(2, to).run() > 0;
}

void befriend(Database& db, std::int64_t a, std::int64_t b) {
    // Both directions are cleared, since each side may have asked the other.
    drop_request(db, a, b);
    drop_request(db, b, a);
    std::int64_t now = now_seconds();
    // For accounts 3 and 7 this inserts (3, 7) and (7, 3) with the same time. A row that already
    // exists is left alone and keeps its earlier created_at.
    for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}})
        db.prepare("INSERT INTO friendships(user_id, friend_id, created_at) VALUES(?, ?, ?) ON CONFLICT DO NOTHING")
            .bind(1, x)
            .bind(2, y)
            .bind(3, now)
            .run();
}

bool unfriend(Database& db, std::int64_t a, std::int64_t b) {
    return db.prepare("DELETE FROM friendships WHERE (user_id = ? AND friend_id = ?) OR (user_id = ? AND friend_id = ?)")
               .bind(1, a)
               .bind(2, b)
               .bind(3, b)
               .bind(4, a)
               .run() > 0;
}

std::vector<Account> friends_of(Database& db, std::int64_t account_id) {
    // The ids are read out completely before the accounts are loaded one by one, and the query's
    // user name order carries over to the result. An id whose account is not found is skipped.
    std::vector<std::int64_t> ids;
    Statement s = db.prepare(
        "SELECT f.friend_id FROM friendships f JOIN users u ON u.id = f.friend_id "
        "WHERE f.user_id = ? ORDER BY u.username");
    s.bind(1, account_id);
    while (s.step()) ids.push_back(s.integer(0));
    std::vector<Account> out;
    for (std::int64_t id : ids)
        if (auto a = find_account_by_id(db, id)) out.push_back(std::move(*a));
    return out;
}

}  // namespace orv::backend
