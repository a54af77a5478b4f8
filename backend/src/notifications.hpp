#pragma once
// Per-player notifications: {id, type, from, text, read, createdAt}, newest first.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "database.hpp"

namespace orv::backend {

namespace notification_types {
inline constexpr const char* kFriendRequest = "friendRequest";
inline constexpr const char* kFriendAccepted = "friendAccepted";
}  // namespace notification_types

void add_notification(Database& db, std::int64_t account_id, const std::string& type,
                      const std::string& from, const std::string& text);
nlohmann::json list_notifications(Database& db, std::int64_t account_id);
// False when the account has no notification with that id.
bool mark_notification_read(Database& db, std::int64_t account_id, std::int64_t notification_id);

}  // namespace orv::backend
