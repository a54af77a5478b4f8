#pragma once
// Every achievement the game API accepted, per player and game, kept in
// achievements.json: id, title, description, icon when given, and when it was
// earned. Whether a report is new holds across restarts of the launcher.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "progress/file_saver.hpp"

namespace orv::progress {

struct EarnedAchievement {
    std::string player;
    std::optional<std::uint32_t> gameId;  // nothing when no started game could be told
    std::string id;
    std::string title;
    std::string description;
    std::string icon;
    std::int64_t earnedAt = 0;
    bool sent = false;
};

struct LedgerOptions {
    // achievements.json; none keeps them in memory only.
    std::optional<std::filesystem::path> file;
    // The most kept per player and game; reports beyond it are not new.
    std::size_t perGameLimit = 1000;
    // The most kept in all, whatever game ids reports name.
    std::size_t totalLimit = 20000;
    std::function<std::int64_t()> wallClock;  // default: the system's
};

class AchievementLedger {
public:
    AchievementLedger(FileSaver& saver, LedgerOptions options = {});

    // Keeps the achievement `report` (the game's JSON object, whose `id` is a
    // non-empty text) for the player and game; true when it was not earned before.
    bool record(const std::string& player, std::optional<std::uint32_t> gameId, const nlohmann::json& report);

    // get_achievements' answer: [{id, title, description, earnedAt}], newest first.
    nlohmann::json list(const std::string& player, std::uint32_t gameId) const;
    std::size_t count(const std::string& player) const;
    // Those of the player not yet marked sent (with a known game), oldest first:
    // [{gameId, id, title, description, earnedAt}].
    nlohmann::json unsent(const std::string& player) const;
    // Marks the player's achievements sent; unknown ones are ignored.
    void mark_sent(const std::string& player, const std::vector<std::pair<std::uint32_t, std::string>>& which);

private:
    void save_locked();

    FileSaver& saver_;
    LedgerOptions options_;
    mutable std::mutex mutex_;
    std::vector<EarnedAchievement> earned_;  // in the order earned
};

}  // namespace orv::progress
