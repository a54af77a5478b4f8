#include "sessions.hpp"

#include <algorithm>

#include "clock.hpp"
#include "credentials.hpp"

namespace orv::backend {
namespace {

std::int64_t slide_step(int lifetime_seconds) { return std::min<std::int64_t>(60, lifetime_seconds / 10); }

}  // namespace

std::string open_session(Database& db, std::int64_t account_id) {
    std::string token = new_token();
    std::int64_t now = now_seconds();
    db.prepare("INSERT INTO sessions(token_hash, user_id, created_at, last_used_at) VALUES(?, ?, ?, ?)")
        .bind(1, token_hash(token))
        .bind(2, account_id)
        .bind(3, now)
        .bind(4, now)
        .run();
    return token;
}

Account require_account(Database& db, const Request& request, int lifetime_seconds) {
    static const std::string kPrefix = "Bearer ";
    auto header = request.header("authorization");
    if (!header || header->rfind(kPrefix, 0) != 0 || header->size() == kPrefix.size())
        throw ApiError(401, "Требуется вход в аккаунт");
    std::string hash = token_hash(header->substr(kPrefix.size()));
    std::int64_t now = now_seconds();

    Statement found = db.prepare("SELECT user_id, last_used_at FROM sessions WHERE token_hash = ?");
    found.bind(1, hash);
    if (!found.step()) throw ApiError(401, "Сессия недействительна, войдите снова");
    std::int64_t id = found.integer(0);
    std::int64_t last_used = found.integer(1);
    if (last_used <= now - lifetime_seconds) throw ApiError(401, "Сессия истекла, войдите снова");
    // The lifetime is moved on in steps of a tenth of it (at most a minute), so that a
    // player's requests do not all write the same row. The condition keeps another
    // instance from reviving a session that expired meanwhile.
    if (last_used < now - slide_step(lifetime_seconds)) {
        db.prepare("UPDATE sessions SET last_used_at = ? WHERE token_hash = ? AND last_used_at > ?")
            .bind(1, now)
            .bind(2, hash)
            .bind(3, now - lifetime_seconds)
            .run();
    }
    mark_seen(db, id);
    auto account = find_account_by_id(db, id);
    if (!account) throw ApiError(401, "Сессия недействительна, войдите снова");
    return *account;
}

void forget_expired_sessions(Database& db, int lifetime_seconds) {
    db.prepare("DELETE FROM sessions WHERE last_used_at <= ?").bind(1, now_seconds() - lifetime_seconds).run();
}

}  // namespace orv::backend
