#pragma once
// The download queue as a file in the per-user data folder, so that the runs outlive
// the launcher: every run's install_game arguments, the record the page stores when
// it is done, its state, in the queue's order; and the games whose partial archives
// are kept for a later run though no run is in the queue. A file that cannot be read as this
// format (damaged, or written by another version) yields nothing.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "install/install_job.hpp"

namespace orv::install {

enum class QueueState { Active, Queued, Paused };

// "active", "queued", "paused".
const char* queue_state_name(QueueState state);

struct QueueEntry {
    InstallJob job;
    nlohmann::json record;  // null when none
    QueueState state = QueueState::Queued;
};

inline constexpr const char* kQueueFileName = "download_queue.json";
inline constexpr const char* kDownloadSettingsFileName = "download_settings.json";

// `kept`: the games whose last run failed by itself, so that their partial archives
// wait for a later run (an older file has none).
std::string queue_to_text(const std::vector<QueueEntry>& entries, const std::vector<std::uint32_t>& kept = {});
std::optional<std::vector<QueueEntry>> queue_from_text(const std::string& text,
                                                       std::vector<std::uint32_t>* kept = nullptr);

}  // namespace orv::install
