#pragma once
// One run of install_game: download (resumable), unpack, optional shortcut, with its
// events.
#include <cstdint>
#include <string>

#include "event_sink.hpp"
#include "install/install_options.hpp"

namespace orv::install {

struct InstallJob {
    std::uint32_t gameId = 0;
    std::string downloadUrl;
    std::string installPath;
    bool createShortcut = false;
    std::string gameTitle;
};

// Runs the whole job on the calling thread, emitting install_progress events and, when
// it fails, one install_error (the message as a JSON string) followed by its companion
// install_failed {game_id, message}. Every file the job opened is closed before its
// last event. The archive is downloaded into the partial archive of the game (see
// partial_archive.hpp) and deleted once unpacked.
void run_install_job(const InstallJob& job, EventSink& events, const InstallOptions& options = {});

}  // namespace orv::install
