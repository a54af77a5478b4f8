// Benchmark driver (not a test): downloads and installs an archive from a loopback
// server under a download limit of 1, 4 and 16 MiB/s (or the limits given), and
// prints for each the measured rate against the limit and the CPU time the install
// took as a share of one core. The server runs in a child process, so the CPU time
// is the installing side's alone. Used by limit.sh.
//   orv_bench_limit <work dir> [seconds per limit] [MiB/s ...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "event_sink.hpp"
#include "incompressible_bytes.hpp"
#include "install/install_job.hpp"
#include "range_archive_server.hpp"
#include "zip_fixture_writer.hpp"

namespace {

class LastEvent : public orv::EventSink {
public:
    void emit(const std::string& event, nlohmann::json payload) override {
        if (event == "install_error") error = payload.get<std::string>();
        if (event == "install_progress" && payload["stage"] == "done") done = true;
    }
    bool done = false;
    std::string error;
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Serves `archive` from a child process; returns its address, or "" on failure.
std::string serve_in_child(std::string archive, pid_t& child) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(fds[0]);
        orv::test::RangeArchiveServer server(orv::test::RangeArchiveServer::version(std::move(archive), "\"limit\""));
        const std::string url = server.url() + "\n";
        if (write(fds[1], url.data(), url.size()) < 0) _exit(1);
        close(fds[1]);
        pause();  // until the parent ends it
        _exit(0);
    }
    close(fds[1]);
    std::string url;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') url += c;
    close(fds[0]);
    return url;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work dir> [seconds per limit] [MiB/s ...]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path work = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 8.0;
    std::vector<double> limits;
    for (int i = 3; i < argc; ++i) limits.push_back(std::atof(argv[i]));
    if (limits.empty()) limits = {1, 4, 16};

    int status = 0;
    for (const double mib : limits) {
        const auto limit = static_cast<std::uint64_t>(mib * 1024 * 1024);
        const std::string game = orv::test::incompressible_bytes(static_cast<std::size_t>(limit * seconds), 7);
        std::string archive = orv::test::build_zip({{"game.bin", game, 0}});
        const std::uint64_t size = archive.size();
        pid_t child = -1;
        const std::string url = serve_in_child(std::move(archive), child);
        if (url.empty()) return 1;

        const auto dir = work / ("limit-" + std::to_string(limit));
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        orv::install::RateLimit rate;
        rate.set(limit);
        orv::install::InstallOptions options;
        options.rate_limit = &rate;
        LastEvent sink;
        const double cpu_before = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        orv::install::run_install_job({1, url, (dir / "game").string(), false, "Bench"}, sink, options);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpu_seconds() - cpu_before;
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        std::filesystem::remove_all(dir);
        if (!sink.done) {
            std::fprintf(stderr, "install under %.0f MiB/s failed: %s\n", mib, sink.error.c_str());
            status = 1;
            continue;
        }
        const double measured = static_cast<double>(size) / wall;
        std::printf("limit_mib_s=%.1f archive_bytes=%llu seconds=%.3f rate_to_limit=%.3f cpu_share_of_one_core=%.4f\n",
                    mib, static_cast<unsigned long long>(size), wall, measured / static_cast<double>(limit), cpu / wall);
    }
    return status;
}
