#pragma once
// Throttling of sign-in guesses. Failures are rows in the database's sign_in_failures
// table, so every instance on a shared database counts the same failures. A key over
// its limit within the window is refused with 429 and Retry-After until enough of its
// failures are older than the window.
//
// Keys: "account:<row id>" (or "login:<name>" for a name or e-mail that matches no
// account, so unknown names are throttled exactly like known ones) with the per-account
// limit, and "address:<client>" with the per-address limit, which failed sign-ins,
// registrations and wrong codes share.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "database.hpp"
#include "http_types.hpp"
#include "settings.hpp"

namespace orv::backend {

struct ThrottleKey {
    std::string key;
    int limit;
};

class SignInThrottle {
public:
    explicit SignInThrottle(const Settings& settings) : settings_(settings) {}

    ThrottleKey account(std::optional<std::int64_t> account_id, const std::string& login) const;
    ThrottleKey address(const Request& request) const;

    // Throws ApiError 429 "Слишком много попыток. Повторите через N с" with
    // Retry-After N when any key has reached its limit.
    void refuse_when_over(Database& db, std::initializer_list<ThrottleKey> keys) const;
    // Counts one attempt against each key; answers the rows, for take_back().
    std::vector<std::int64_t> count(Database& db, std::initializer_list<ThrottleKey> keys) const;
    // Takes counted attempts back (a sign-in counted before its check turned out right).
    void take_back(Database& db, const std::vector<std::int64_t>& counted) const;
    // Deletes failures older than the window (housekeeping).
    void forget_old_failures(Database& db) const;

private:
    std::int64_t window_ms() const { return static_cast<std::int64_t>(settings_.throttle_window_seconds) * 1000; }

    const Settings& settings_;
};

}  // namespace orv::backend
