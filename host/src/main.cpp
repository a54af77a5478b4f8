// Orv Launcher: creates the state the commands share (sign-in record, kept session
// tokens, install runs, ...) and hands it to them through their context, registers
// the page's commands, starts the loopback game API once the window exists and runs
// the window until it is closed. The install runs keep the computer awake while a
// download runs and tell a run's end on the desktop when the window is not in front.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "app_identity.hpp"
#include "auth_state.hpp"
#include "commands/commands.hpp"
#include "game_api/local_game_api.hpp"
#include "install/install_notices.hpp"
#include "messages.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/platform.hpp"
#include "platform/session_bus.hpp"
#include "platform/sleep_inhibitor.hpp"
#include "progress/progress.hpp"
#include "shell/event_queue.hpp"
#include "shell/shell.hpp"
#include "test_hooks.hpp"

namespace {

std::optional<std::filesystem::path> launcher_state_dir() {
    if (auto roaming = orv::platform::roaming_data_dir()) return *roaming / orv::kAppIdentifier;
    return std::nullopt;
}

orv::progress::ProgressOptions progress_options() {
    orv::progress::ProgressOptions options;
    options.folder = launcher_state_dir();
    return options;
}

// The state the commands share, in one place for the launcher's whole life.
struct LauncherState {
    orv::AuthState auth;
    orv::EventQueue events;
    std::unique_ptr<orv::SessionTokens> tokens = orv::make_launcher_session_tokens();
    std::unique_ptr<orv::platform::SleepInhibitor> sleep =
        orv::platform::make_sleep_inhibitor(orv::messages::kKeepsAwakeForDownload);
    std::unique_ptr<orv::platform::DesktopNotifier> notifier = orv::platform::make_desktop_notifier();
    orv::install::InstallNotices notices{*notifier};
    // games.json: the page's records, and those the install runs keep when they are done.
    orv::GamesStore games;
    // The download queue and its limit live in the per-user data folder.
    orv::install::InstallRuns installs{launcher_state_dir(), {sleep.get(), &notices, &games}};
    orv::PendingProbes probes;
    // The time played and the achievements earned, beside games.json.
    orv::progress::Progress progress{events, progress_options()};
    orv::CommandContext context{.auth = auth,
                                .events = events,
                                .tokens = *tokens,
                                .installs = installs,
                                .games = games,
                                .probes = probes,
                                .progress = &progress};
};

}  // namespace

int main(int argc, char** argv) {
    // First, while this is the only thread (see there).
    orv::platform::settle_session_bus();
    const bool automation = orv::test_hooks::automation_requested(argc, argv);

    // Lives until the process ends; nothing is saved at exit.
    auto* state = new LauncherState();
    // Downloads an earlier launcher left go on by themselves; their events wait for the page.
    state->installs.restore(state->events);
    auto* commands = new orv::CommandTable();
    orv::register_all_commands(*commands);

    orv::ShellOptions options{*commands, state->context, state->events,
                              [state] {
                                  orv::start_local_game_api(state->auth, state->events, state->progress);
                                  // From now on a run's end is told only while the window is not in front.
                                  state->notices.watch_window(state->context.window);
                              },
                              automation};
    int status = EXIT_SUCCESS;
    try {
        orv::run_shell(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error running %s: %s\n", orv::kProductName, e.what());
        status = EXIT_FAILURE;
    }
    // The window is off the screen now. A sign-in made just before closing is still
    // kept for the next start; a secret store that does not answer holds the exit no
    // longer than its own limit. The last install records and queue go to the disk.
    state->tokens->flush_for(std::chrono::seconds(6));
    // Games still running: their sessions are written up to now, for the next start
    // to take up.
    state->progress.playtime.close_for_exit();
    state->games.flush();
    state->installs.wait_saved();
    // Background threads (commands, loopback API, installs) end with the process.
    std::fflush(nullptr);
    std::_Exit(status);
}
