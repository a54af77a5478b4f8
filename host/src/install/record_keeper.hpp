#pragma once
// Where a finished run's install record goes (games.json): the table of runs keeps
// it there before the run leaves the queue, so that a launcher stopped at any moment
// leaves the run in the queue or its record kept, never neither.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/outcome.hpp"
#include "event_sink.hpp"

namespace orv::install {

class RecordKeeper {
public:
    virtual ~RecordKeeper() = default;
    // Stores `record` as the game's record, readable by the next start once this
    // returns (a kill keeps it); it must not wait for the disk, which the keeper's own
    // thread flushes to afterwards. Events about the store go to `events`. A failure
    // is the player's text.
    virtual Outcome<> keep(std::uint32_t game_id, const nlohmann::json& record, EventSink& events) = 0;
};

}  // namespace orv::install
