// The playtime watcher's cost: starts GAMES sleeping processes, each in a folder of
// its own as a game would be, and for SECONDS either watches them all with the
// launcher's watcher ("watch") or only waits beside them ("idle", the reference).
// Prints the CPU seconds this process used meanwhile and the seconds that passed.
//
//   orv_bench_playtime watch|idle GAMES SECONDS FOLDER
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/game_process.hpp"

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s watch|idle GAMES SECONDS FOLDER\n", argv[0]);
        return 2;
    }
    const bool watch = std::string(argv[1]) == "watch";
    const int games = std::atoi(argv[2]);
    const int seconds = std::atoi(argv[3]);
    const std::filesystem::path root = argv[4];

    std::vector<orv::platform::ProcessIdentity> started;
    for (int i = 0; i < games; ++i) {
        const auto folder = root / ("game-" + std::to_string(i));
        std::filesystem::create_directories(folder);
        const auto program = folder / "game.sh";
        std::ofstream(program) << "#!/bin/sh\nexec sleep " << seconds + 30 << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        orv::platform::ProcessIdentity id;
        if (orv::platform::start_detached(program, id) != 0) return 1;
        started.push_back(id);
    }

    std::unique_ptr<orv::platform::ProcessWatcher> watcher;
    if (watch) {
        watcher = orv::platform::make_process_watcher([](std::uint64_t) {});
        for (int i = 0; i < games; ++i)
            watcher->watch(static_cast<std::uint64_t>(i), {started[static_cast<std::size_t>(i)]},
                           root / ("game-" + std::to_string(i)));
    }
    const double cpuBefore = cpu_seconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpu_seconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    watcher.reset();
    for (const auto& id : started) kill(static_cast<pid_t>(id.pid), SIGTERM);
    std::printf("%.6f %.6f\n", cpu, wall);
    return 0;
}
