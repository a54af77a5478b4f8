/*
 * Limits attempts by counting rows of sign_in_failures per key inside a sliding window. Keys come
 * from account() and address(); refuse_when_over() throws if one is at its limit, count() records
 * an attempt, and take_back() deletes the rows that count() returned. The object holds no counters
 * of its own, only a reference to the settings, which must outlive it.
 */
#include "sign_in_throttle.hpp"

#include <algorithm>
#include <cctype>

#include "client_address.hpp"
#include "clock.hpp"

namespace orv::backend {

ThrottleKey SignInThrottle::account(std::optional<std::int64_t> account_id, const std::string& login) const {
    if (account_id) return {"account:" + std::to_string(*account_id), settings_.account_attempts};
    std::string name = login;
    // Lower-casing makes Bob and BOB share one count. The lambda takes unsigned char because
    // std::tolower is undefined for negative values, which non-ASCII bytes are where char is
    // signed.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {"login:" + name, settings_.account_attempts};
}

ThrottleKey SignInThrottle::address(const Request& request) const {
    return {"address:" + throttle_address(request, settings_.trusted_proxies), settings_.address_attempts};
}

void SignInThrottle::refuse_when_over(Database& db, std::initializer_list<ThrottleKey> keys) const {
    std::int64_t now = now_milliseconds();
    std::int64_t since = now - window_ms();
    std::int64_t wait_ms = 0;
    for (const ThrottleKey& k : keys) {
        Statement count = db.prepare("SELECT COUNT(*) FROM sign_in_failures WHERE key = ? AND at_ms > ?");
        count.bind(1, k.key).bind(2, since);
        std::int64_t failures = count.step() ? count.integer(0) : 0;
        if (failures < k.limit) continue;
        // The key is free again once all but limit-1 of its failures are out of the window.
        Statement oldest = db.prepare(
            "SELECT at_ms FROM sign_in_failures WHERE key = ? AND at_ms > ? ORDER BY at_ms LIMIT 1 OFFSET ?");
        // With limit 5 and 7 failures the offset is 2: once the third oldest expires, 4 remain and
        // the key is under its limit. The longest wait among the keys wins.
        oldest.bind(1, k.key).bind(2, since).bind(3, failures - k.limit);
        if (oldest.step()) wait_ms = std::max(wait_ms, oldest.integer(0) + window_ms() - now);
    }
    if (wait_ms <= 0) return;
    // Rounded up, so 1 ms left becomes 1 s and 1001 ms becomes 2 s; a retry after that time is not
    // early.
    int seconds = static_cast<int>((wait_ms + 999) / 1000);
    throw ApiError(429, "Слишком много попыток. Повторите через " + std::to_string(seconds) + " с", seconds);
}

std::vector<std::int64_t> SignInThrottle::count(Database& db, std::initializer_list<ThrottleKey> keys) const {
    std::int64_t now = now_milliseconds();
    std::vector<std::int64_t> rows;
    for (const ThrottleKey& k : keys) {
        // The exact complement of the at_ms > ? test in refuse_when_over(), so only rows that no
        // longer count are deleted.
        db.prepare("DELETE FROM sign_in_failures WHERE key = ? AND at_ms <= ?").bind(1, k.key).bind(2, now - window_ms()).run();
        Statement insert = db.prepare("INSERT INTO sign_in_failures(key, at_ms) VALUES(?, ?) RETURNING id");
        insert.bind(1, k.key).bind(2, now);
        if (insert.step()) rows.push_back(insert.integer(0));
    }
    return rows;
}

void SignInThrottle::take_back(Database& db, const std::vector<std::int64_t>& counted) const {
    for (std::int64_t row : counted) db.prepare("DELETE FROM sign_in_failures WHERE id = ?").bind(1, row).run();
}

void SignInThrottle::forget_old_failures(Database& db) const {
    db.prepare("DELETE FROM sign_in_failures WHERE at_ms <= ?").bind(1, now_milliseconds() - window_ms()).run();
}

}  // namespace orv::backend
