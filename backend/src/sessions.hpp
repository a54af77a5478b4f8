#pragma once
// Bearer sessions. A session ends when it has not been used for the session lifetime;
// authenticated requests start its lifetime again (sliding expiry, moved on at most
// once per tenth of the lifetime or minute).
#include <cstdint>
#include <string>

#include "accounts.hpp"
#include "database.hpp"
#include "http_types.hpp"

namespace orv::backend {

// Starts a session and returns its bearer token (only its hash is stored).
std::string open_session(Database& db, std::int64_t account_id);

// The account behind the request's "Authorization: Bearer <token>" header. Extends the
// session and marks the account as seen. Throws ApiError 401 (JSON error) when the
// header is missing, the token unknown or the session expired.
Account require_account(Database& db, const Request& request, int lifetime_seconds);

// Deletes sessions unused for longer than the lifetime (housekeeping).
void forget_expired_sessions(Database& db, int lifetime_seconds);

}  // namespace orv::backend
