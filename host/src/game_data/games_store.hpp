#pragma once
// games.json in the per-user data folder: one install record per game id. The page
// owns the records' content (save_game_data, delete_game_data); the install runs keep
// the record of a finished install themselves (install/record_keeper.hpp). Every
// read-modify-write holds the store's one lock, so two changes never interleave,
// whichever thread makes them.
//
// A change returns once readers (and a launcher killed just then) see the new file;
// a thread of the store's own puts it on the disk afterwards, so no caller waits for
// the disk.
//
// A file that is there but cannot be read fails a change (rewriting it would drop
// every record it holds); a file that reads but is no JSON object is first kept
// beside it as "games.json.damaged-<local date>-<time>" and the event
// games_data_damaged {copy} names that copy.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "install/record_keeper.hpp"
#include "platform/platform.hpp"

namespace orv {

class GamesStore : public install::RecordKeeper {
public:
    GamesStore() = default;
    // Puts a change still waiting for the disk there, then ends the store's thread.
    ~GamesStore() override;
    GamesStore(const GamesStore&) = delete;
    GamesStore& operator=(const GamesStore&) = delete;

    // The file's whole text; nothing when it cannot be read (or is not there).
    std::optional<std::string> load();
    // Sets the game's record (replacing it whole).
    Outcome<> save(std::uint32_t game_id, nlohmann::json record, EventSink& events);
    // Removes the game's record; the file is rewritten also when there was none.
    Outcome<> remove(std::uint32_t game_id, EventSink& events);

    Outcome<> keep(std::uint32_t game_id, const nlohmann::json& record, EventSink& events) override {
        return save(game_id, record, events);
    }
    // Waits until every change made so far is on the disk.
    void flush();

    // games.json in the application's data folder, which is created (with parents)
    // first; the working folder when there is no data folder.
    static std::filesystem::path file();

private:
    // Under mutex_: asks the store's thread to flush the file at `path`.
    void flush_later_locked(const std::filesystem::path& path);
    void flush_pending();

    std::mutex mutex_;  // each read-modify-write; and the fields below
    std::condition_variable changed_;
    std::optional<std::filesystem::path> unflushed_;  // written, not yet on the disk
    std::uint64_t written_ = 0;                       // changes made
    std::uint64_t flushed_ = 0;                       // of them, on the disk
    bool stopping_ = false;
    std::thread flusher_;
};

}  // namespace orv
