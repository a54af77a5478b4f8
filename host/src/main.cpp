// Orv Launcher: creates the shared sign-in record, registers the page's commands,
// starts the loopback game API once the window exists and runs the window until it
// is closed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app_identity.hpp"
#include "auth_state.hpp"
#include "commands.hpp"
#include "game_api/local_game_api.hpp"
#include "shell/event_queue.hpp"
#include "shell/shell.hpp"
#include "token_store/session_tokens.hpp"

int main(int argc, char** argv) {
    bool automation = false;
#ifdef ORV_TEST_HOOKS
    // Test builds only: WebKitWebDriver starts the launcher with --automation.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
#else
    (void)argc;
    (void)argv;
#endif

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
    // A sign-in made just before closing is still kept for the next start; a secret
    // store that does not answer holds the exit no longer than its own limit.
    orv::session_tokens().flush_for(std::chrono::seconds(6));
    // Background threads (commands, loopback API, installs) end with the process.
    std::fflush(nullptr);
    std::_Exit(status);
}
