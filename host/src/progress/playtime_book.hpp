#pragma once
// The playtime record: every session played (game, player, start, end, seconds),
// and, for sessions folded away to keep the file small, per-game totals. Plain data
// with its file form; PlaytimeTracker holds it under its lock.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_process.hpp"

namespace orv::progress {

// A player's name; nothing for the "no account" bucket, whose time stays on this
// computer and is never sent.
using Player = std::optional<std::string>;

struct PlaySession {
    std::string id;  // a random UUID, made when the session is recorded
    Player player;
    std::uint32_t gameId = 0;
    std::int64_t start = 0;  // seconds since 1970, UTC
    std::int64_t end = 0;    // always start + seconds
    std::int64_t seconds = 0;
    // Still running when last written: the launcher closed while the game ran. The
    // processes and folder tell the next start what to watch.
    bool open = false;
    bool sent = false;
    std::vector<platform::ProcessIdentity> processes;
    std::string folder;  // UTF-8
};

struct GameTotal {
    Player player;
    std::uint32_t gameId = 0;
    std::int64_t seconds = 0;
    std::int64_t lastPlayed = 0;  // the latest end folded in
};

struct PlaytimeBook {
    std::vector<PlaySession> sessions;  // in the order they were recorded
    std::vector<GameTotal> totals;

    nlohmann::json to_json() const;
    // Nothing when `value` is not a playtime file's JSON.
    static std::optional<PlaytimeBook> from_json(const nlohmann::json& value);

    // Keeps at most `limit` sessions: the oldest ended ones are added to their game's
    // total and dropped, those already sent or of no account first. Open sessions stay.
    void fold_to(std::size_t limit);

    PlaySession* find(const std::string& id);
};

// A random UUID (version 4) as text.
std::string random_uuid();

}  // namespace orv::progress
