// Benchmark driver: runs one install job (or only the unpacking) and prints the time,
// processor time and memory it took. Used by run.sh; not part of the tests.
//   install_bench install <url> <install dir>   (XDG_CACHE_HOME holds the partial archive)
//   install_bench unpack <zip> <install dir>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "event_sink.hpp"
#include "zip/archive_source.hpp"
#include "install/install_job.hpp"
#include "unpack/unpack.hpp"
#include "zip/reader.hpp"

namespace {

// Processor time of the whole process so far (every thread, user and system), in seconds.
double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

class CountingSink : public orv::EventSink {
public:
    void emit(const std::string& event, nlohmann::json payload) override {
        ++count;
        if (event == "install_error") error = payload.get<std::string>();
        if (event == "install_progress" && payload.value("stage", "") == "done") {
            done_at = std::chrono::steady_clock::now();
            cpu_at_done = cpu_seconds();
        }
    }
    long count = 0;
    std::string error;
    std::optional<std::chrono::steady_clock::time_point> done_at;
    double cpu_at_done = -1;
};

// Resident memory now, in KiB, from /proc/self/status.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

long peak_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s install|unpack <url|zip> <install dir>\n", argv[0]);
        return 2;
    }
    const long rss_before = resident_kib();
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    long events = 0;
    // An install counts until the player is told it is done; the run's end, after its
    // bookkeeping, is printed beside it.
    std::optional<std::chrono::steady_clock::time_point> done_at;
    double cpu_at_done = -1;
    if (std::strcmp(argv[1], "install") == 0) {
        CountingSink sink;
        orv::install::InstallJob job{1, argv[2], argv[3], false, "Bench"};
        orv::install::run_install_job(job, sink);
        error = sink.error;
        events = sink.count;
        done_at = sink.done_at;
        cpu_at_done = sink.cpu_at_done;
    } else {
        orv::install::FileArchiveSource source(argv[2]);
        try {
            const auto unpacked =
                orv::install::unpack_archive(source, orv::install::read_central_directory(source), argv[3]);
            if (!unpacked) error = unpacked.failure_text();
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    const auto end = std::chrono::steady_clock::now();
    const double cpu_at_end = cpu_seconds();
    const auto since_start = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(t - start).count();
    };
    // cpu= is the processor time up to the same moment as seconds=, cpu_to_end= up to
    // the run's end.
    std::printf(
        "seconds=%.3f until_end=%.3f cpu=%.3f cpu_to_end=%.3f events=%ld rss_before_kib=%ld peak_kib=%ld "
        "growth_kib=%ld\n",
        since_start(done_at.value_or(end)), since_start(end), cpu_at_done >= 0 ? cpu_at_done : cpu_at_end,
        cpu_at_end, events, rss_before, peak_kib(), peak_kib() - rss_before);
    if (!error.empty()) {
        std::fprintf(stderr, "failed: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
