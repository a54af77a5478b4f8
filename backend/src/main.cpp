// orv-backend: the reference account, catalogue and social service of Orv Launcher.
// Prints "listening on http://HOST:PORT" once it answers, runs until SIGINT/SIGTERM.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "backend_app.hpp"
#include "settings.hpp"

int main(int argc, char** argv) {
    using namespace orv::backend;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << usage_text();
            return 0;
        }
    }
    Settings settings;
    try {
        settings = parse_settings(args, process_env);
    } catch (const std::invalid_argument& e) {
        std::cerr << "orv-backend: " << e.what() << "\n" << usage_text();
        return 2;
    }

    // Stop signals are taken by sigwait below; every thread started later inherits the mask.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        BackendApp app(settings);
        std::string url = app.start();
        std::cout << "listening on " << url << std::endl;
        if (!settings.admin_key)
            std::cout << "orv-backend: ORV_ADMIN_KEY is not set; /admin endpoints are refused" << std::endl;
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        app.stop();
    } catch (const std::exception& e) {
        std::cerr << "orv-backend: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
