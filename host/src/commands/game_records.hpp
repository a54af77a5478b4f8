#pragma once
// Where games.json lives, and what launch_game reads from it: the record of the
// game being started.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orv {

// games.json in the application's data folder, which is created (with parents)
// first. A folder that cannot be created shows up as a failed read or write.
std::filesystem::path games_file();

struct GameRecord {
    std::uint32_t gameId = 0;
    nlohmann::json record;  // the page's record, an object
};

// The record of game `gameId`, or, without one, of the game whose executable is
// `execPath` (as the page writes it); nothing when games.json has no such record.
// Holds `fileMutex` while reading.
std::optional<GameRecord> find_game_record(std::mutex& fileMutex, std::optional<std::uint32_t> gameId,
                                           const std::string& execPath);

}  // namespace orv
