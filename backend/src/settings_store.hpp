#pragma once
// Service-wide values kept in the database's settings table as text (mostly JSON):
// the catalogue configuration, maintenance state and the launcher-update record.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "database.hpp"

namespace orv::backend {

namespace setting_keys {
inline constexpr const char* kConfig = "config";                  // JSON object
inline constexpr const char* kConfigIsDemo = "config_is_demo";    // "1" until an admin saves one
inline constexpr const char* kMaintenance = "maintenance";        // {"enabled","message"}
inline constexpr const char* kLauncherUpdate = "launcher_update"; // {"version","url","notes"}
}  // namespace setting_keys

std::optional<std::string> read_setting(Database& db, const std::string& key);
void write_setting(Database& db, const std::string& key, const std::string& value);

// A stored JSON object, or an empty object when absent or unreadable.
nlohmann::json read_json_setting(Database& db, const std::string& key);

}  // namespace orv::backend
