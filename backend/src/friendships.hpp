#pragma once
// Friend requests and friendships between accounts (internal row ids).
#include <cstdint>
#include <vector>

#include "accounts.hpp"
#include "database.hpp"

namespace orv::backend {

bool are_friends(Database& db, std::int64_t a, std::int64_t b);
bool request_pending(Database& db, std::int64_t from, std::int64_t to);
void add_request(Database& db, std::int64_t from, std::int64_t to);
// Removes the request from -> to; false when there was none.
bool drop_request(Database& db, std::int64_t from, std::int64_t to);
// Makes a and b friends and drops any request between them either way.
void befriend(Database& db, std::int64_t a, std::int64_t b);
// Ends the friendship both ways; false when they were not friends.
bool unfriend(Database& db, std::int64_t a, std::int64_t b);
// The account's friends, by user name.
std::vector<Account> friends_of(Database& db, std::int64_t account_id);

}  // namespace orv::backend
