#pragma once
// One run of install_game: download, unpack, optional shortcut, with its events.
#include <cstdint>
#include <filesystem>
#include <string>

#include "event_sink.hpp"
#include "install/archive_download.hpp"

namespace orv::install {

struct InstallJob {
    std::uint32_t gameId = 0;
    std::string downloadUrl;
    std::string installPath;
    bool createShortcut = false;
    std::string gameTitle;
};

// "vidadavevuz_game_<id>.zip" in the user's temporary folder.
std::filesystem::path temporary_archive_path(std::uint32_t game_id);

// Runs the whole job on the calling thread, emitting install_progress events and at
// most one install_error. The limits are a parameter so tests can shorten the waits.
void run_install_job(const InstallJob& job, EventSink& events, const DownloadLimits& limits = {});

}  // namespace orv::install
