// Orv Launcher: creates the shared sign-in record, registers the page's commands,
// starts the loopback game API once the window exists and runs the window until it
// is closed.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app_identity.hpp"
#include "auth_state.hpp"
#include "commands.hpp"
#include "game_api/local_game_api.hpp"
#include "shell/event_queue.hpp"
#include "shell/shell.hpp"
#include "test_hooks.hpp"

int main(int argc, char** argv) {
    const bool automation = orv::test_hooks::automation_requested(argc, argv);

    // Everything below lives until the process ends; nothing is saved at exit.
    auto* auth = new orv::AuthState();
    auto* events = new orv::EventQueue();
    auto* commands = new orv::CommandTable();
    orv::register_all_commands(*commands);

    orv::ShellOptions options{*commands, *auth, *events,
                              [auth, events] { orv::start_local_game_api(*auth, *events); }, automation};
    int status = EXIT_SUCCESS;
    try {
        orv::run_shell(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error running %s: %s\n", orv::kProductName, e.what());
        status = EXIT_FAILURE;
    }
    // Background threads (commands, loopback API, installs) end with the process.
    std::fflush(nullptr);
    std::_Exit(status);
}
