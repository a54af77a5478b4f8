#pragma once
// Player accounts.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "database.hpp"

namespace orv::backend {

struct Account {
    std::int64_t id = 0;     // internal row id, never sent out
    std::string public_id;   // six digits, shown to players
    std::string username;
    std::string email;
    std::string password_hash;
    std::string display_name;
    std::string color;
    std::string avatar_url;
    std::int64_t last_seen = 0;
};

// A player counts as online this long after their last authenticated request.
inline constexpr std::int64_t kOnlineWindowSeconds = 5 * 60;
inline constexpr std::int64_t kSeenStepSeconds = 30;

std::optional<Account> find_account_by_id(Database& db, std::int64_t id);
std::optional<Account> find_account_by_public_id(Database& db, const std::string& public_id);
std::optional<Account> find_account_by_username(Database& db, const std::string& username);
std::optional<Account> find_account_by_email(Database& db, const std::string& email);
// `login` is a user name (exact) or an e-mail address (any letter case).
std::optional<Account> find_account_by_login(Database& db, const std::string& login);

// Creates the account with a fresh public id and a colour; returns it.
Account create_account(Database& db, const std::string& username, const std::string& email,
                       const std::string& password_hash);

// Marks the account as active now (friends see it online). Written at most every
// kSeenStepSeconds, so that a player's requests do not all write the same row.
void mark_seen(Database& db, std::int64_t account_id);

// {id, username, displayName, color, avatarUrl, online} as friend lists show a player.
nlohmann::json public_profile(const Account& account, std::int64_t now);

}  // namespace orv::backend
