#pragma once
// What launch_game reads from games.json: the record of the game being started.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "game_data/games_store.hpp"

namespace orv {

struct GameRecord {
    std::uint32_t gameId = 0;
    nlohmann::json record;  // the page's record, an object
};

// The record of game `gameId`, or, without one, of the game whose executable is
// `execPath` (as the page writes it); nothing when games.json has no such record.
std::optional<GameRecord> find_game_record(GamesStore& games, std::optional<std::uint32_t> gameId,
                                           const std::string& execPath);

}  // namespace orv
