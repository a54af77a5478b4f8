#pragma once
// Reading the events of install runs in tests, and where a run keeps its partial archive.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "install/install_runs.hpp"
#include "test_support.hpp"

namespace orv::test {

using EventList = std::vector<RecordingEventSink::Event>;

// The events of one install run.
struct InstallEvents {
    EventList events;

    bool done() const {
        return !events.empty() && events.back().name == "install_progress" && events.back().payload["stage"] == "done";
    }
    // The install_error text, "" when there is none.
    std::string error() const {
        for (const auto& e : events)
            if (e.name == "install_error") return e.payload.get<std::string>();
        return {};
    }
    // The install_failed message, "" when there is none.
    std::string failure() const {
        for (const auto& e : events)
            if (e.name == "install_failed") return e.payload.value("message", "");
        return {};
    }
    // The install_failed kind, "" when there is none.
    std::string kind() const {
        for (const auto& e : events)
            if (e.name == "install_failed") return e.payload.value("kind", "");
        return {};
    }
    std::vector<int> percents(const char* stage) const {
        std::vector<int> out;
        for (const auto& e : events)
            if (e.name == "install_progress" && e.payload["stage"] == stage) out.push_back(e.payload["percent"]);
        return out;
    }
    long count(const char* name) const {
        return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.name == name; });
    }
};

// Whether the run of `game_id` has sent its last event (done, or the failure pair).
inline auto install_finished(std::uint32_t game_id) {
    return [game_id](const EventList& events) {
        for (const auto& e : events) {
            if (e.name == "install_failed" && e.payload["game_id"] == game_id) return true;
            if (e.name == "install_progress" && e.payload["game_id"] == game_id && e.payload["stage"] == "done")
                return true;
        }
        return false;
    };
}

// The events of one game out of a recording shared by several runs: those whose
// payload names the game (install_error carries no id and is left out).
inline InstallEvents events_of(const EventList& all, std::uint32_t game_id) {
    InstallEvents mine;
    for (const auto& e : all)
        if (e.payload.is_object() && e.payload.value("game_id", -1L) == static_cast<long>(game_id))
            mine.events.push_back(e);
    return mine;
}

// The partial archive of a game when the cache folder is `cache_home`.
inline std::filesystem::path partial_archive_path(const std::filesystem::path& cache_home, std::uint32_t game_id) {
    return cache_home / "dud.edodiroridu.duz" / "downloads" / ("vidadavevuz_game_" + std::to_string(game_id) + ".zip");
}

// The names of the files in `dir` (none when it is missing).
inline std::set<std::string> files_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

}  // namespace orv::test
