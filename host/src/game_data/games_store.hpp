#pragma once
// games.json in the per-user data folder: one install record per game id. The page
// owns the records' content (save_game_data, delete_game_data); the install runs keep
// the record of a finished install themselves (install/record_keeper.hpp). Every
// read-modify-write holds the store's one lock, so two changes never interleave,
// whichever thread makes them.
//
// A file that is there but cannot be read fails a change (rewriting it would drop
// every record it holds); a file that reads but is no JSON object is first kept
// beside it as "games.json.damaged-<local date>-<time>" and the event
// games_data_damaged {copy} names that copy.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "install/record_keeper.hpp"
#include "platform/platform.hpp"

namespace orv {

class GamesStore : public install::RecordKeeper {
public:
    // The file's whole text; nothing when it cannot be read (or is not there).
    std::optional<std::string> load();
    // Sets the game's record (replacing it whole). With Durability::InPlace the file is
    // put on the disk later, by flush().
    Outcome<> save(std::uint32_t game_id, nlohmann::json record, EventSink& events,
                   platform::Durability durability = platform::Durability::OnDisk);
    // Removes the game's record; the file is rewritten also when there was none.
    Outcome<> remove(std::uint32_t game_id, EventSink& events);

    Outcome<> keep(std::uint32_t game_id, const nlohmann::json& record, EventSink& events) override {
        return save(game_id, record, events, platform::Durability::InPlace);
    }
    void flush() override;

    // games.json in the application's data folder, which is created (with parents)
    // first; the working folder when there is no data folder.
    static std::filesystem::path file();

private:
    std::mutex mutex_;
};

}  // namespace orv
