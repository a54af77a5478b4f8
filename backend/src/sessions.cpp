#include "sessions.hpp"

#include "clock.hpp"
#include "credentials.hpp"

namespace orv::backend {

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

    // One statement checks the lifetime and slides it, so two instances using the
    // same session at once cannot revive an expired one.
    Statement use = db.prepare(
        "UPDATE sessions SET last_used_at = ? WHERE token_hash = ? AND last_used_at > ? RETURNING user_id");
    use.bind(1, now).bind(2, hash).bind(3, now - lifetime_seconds);
    if (!use.step()) {
        Statement known = db.prepare("SELECT 1 FROM sessions WHERE token_hash = ?");
        known.bind(1, hash);
        if (known.step()) throw ApiError(401, "Сессия истекла, войдите снова");
        throw ApiError(401, "Сессия недействительна, войдите снова");
    }
    std::int64_t id = use.integer(0);
    mark_seen(db, id);
    auto account = find_account_by_id(db, id);
    if (!account) throw ApiError(401, "Сессия недействительна, войдите снова");
    return *account;
}

void forget_expired_sessions(Database& db, int lifetime_seconds) {
    db.prepare("DELETE FROM sessions WHERE last_used_at <= ?").bind(1, now_seconds() - lifetime_seconds).run();
}

}  // namespace orv::backend
