#pragma once
// What a command may reach besides its arguments: the state the commands share,
// which main() creates once for the launcher's life (each test makes its own), and
// the window. Nothing of it is a process-wide singleton.
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "auth_state.hpp"
#include "commands/command_table.hpp"
#include "event_sink.hpp"
#include "game_data/games_store.hpp"
#include "install/install_runs.hpp"
#include "token_store/session_tokens.hpp"
#include "window_control.hpp"

namespace orv {

// ping_server calls that are still waiting, by address: a call for an address already
// being probed gets that probe's answer instead of a request of its own.
struct PendingProbes {
    std::mutex mutex;
    std::map<std::string, std::shared_future<CommandResult>> byUrl;
};

namespace progress {
struct Progress;
}

struct CommandContext {
    // The signed-in player; the loopback game API reads the same record.
    AuthState& auth;
    // Page events.
    EventSink& events;
    // Session tokens kept for the next start.
    SessionTokens& tokens;
    // The install runs in progress.
    install::InstallRuns& installs;
    // The install records, games.json.
    GamesStore& games;
    PendingProbes& probes;
    // The main window; null when there is none (tests).
    WindowControl* window = nullptr;
    // The most get_archive_sizes may take in all, however the server sends: it holds
    // a thread of the concurrent lane meanwhile. Tests shorten it.
    std::chrono::milliseconds archiveSizesLimit{15000};
    // The time played and the achievements kept; null when there is none (tests):
    // games then start uncounted and the progress commands say so.
    progress::Progress* progress = nullptr;
};

}  // namespace orv
