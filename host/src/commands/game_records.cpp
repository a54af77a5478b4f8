/*
 * Finds a game's entry in the stored games text, directly by key when the id is known, otherwise
 * by scanning for a matching executable path.
 */
#include "commands/game_records.hpp"

#include "platform/platform.hpp"

namespace orv {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<GameRecord> find_game_record(GamesStore& games, std::optional<std::uint32_t> gameId,
                                           const std::string& execPath) {
    const std::optional<std::string> text = games.load();
    if (!text) return std::nullopt;
    // Malformed text yields a discarded value instead of throwing, and the object check below
    // turns it away.
    const json store = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!store.is_object()) return std::nullopt;
    if (gameId) {
        const auto it = store.find(std::to_string(*gameId));
        // Still an answer, so the caller's value("installPath") finds nothing and falls back.
        if (it == store.end() || !it->is_object()) return GameRecord{*gameId, json::object()};
        return GameRecord{*gameId, *it};
    }
    const fs::path wanted = platform::path_from_page(execPath);
    for (const auto& [key, record] : store.items()) {
        if (!record.is_object() || !record.value("execPath", json()).is_string()) continue;
        if (platform::path_from_page(record["execPath"].get<std::string>()) != wanted) continue;
        char* end = nullptr;
        const unsigned long long id = std::strtoull(key.c_str(), &end, 10);
        // The whole key must be a number within 32 bits: "12a" stops at 'a' and 4294967296 is too
        // large, so both are skipped.
        if (end == key.c_str() || *end != '\0' || id > 0xFFFFFFFFull) continue;
        return GameRecord{static_cast<std::uint32_t>(id), record};
    }
    return std::nullopt;
}

}  // namespace orv
