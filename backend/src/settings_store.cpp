/*
 * Reads and upserts text values by key in the settings table, with a JSON reader layered on the
 * plain one that falls back to an empty object.
 */
#include "settings_store.hpp"

namespace orv::backend {

std::optional<std::string> read_setting(Database& db, const std::string& key) {
    Statement s = db.prepare("SELECT value FROM settings WHERE key = ?");
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

void write_setting(Database& db, const std::string& key, const std::string& value) {
    db.prepare("INSERT INTO settings(key, value) VALUES(?, ?) "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bind(1, key)
        .bind(2, value)
        .run();
}

nlohmann::json read_json_setting(Database& db, const std::string& key) {
    auto text = read_setting(db, key);
    if (!text) return nlohmann::json::object();
    // The false turns parse exceptions off, so bad text comes back as a discarded value; valid
    // JSON that is no object, such as [1], is turned away too.
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return nlohmann::json::object();
    return value;
}

}  // namespace orv::backend
