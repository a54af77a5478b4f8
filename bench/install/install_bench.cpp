// Benchmark driver: runs one install job (or only the unpacking) and prints the time
// taken and the process's memory. Used by run.sh; not part of the tests.
//   install_bench install <url> <install dir>   (XDG_CACHE_HOME holds the partial archive)
//   install_bench unpack <zip> <install dir>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "event_sink.hpp"
#include "zip/archive_source.hpp"
#include "install/install_job.hpp"
#include "unpack/unpack.hpp"
#include "zip/reader.hpp"

namespace {

class CountingSink : public orv::EventSink {
public:
    void emit(const std::string& event, nlohmann::json payload) override {
        ++count;
        if (event == "install_error") error = payload.get<std::string>();
    }
    long count = 0;
    std::string error;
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
    if (std::strcmp(argv[1], "install") == 0) {
        CountingSink sink;
        orv::install::InstallJob job{1, argv[2], argv[3], false, "Bench"};
        orv::install::run_install_job(job, sink);
        error = sink.error;
        events = sink.count;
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
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds=%.3f events=%ld rss_before_kib=%ld peak_kib=%ld growth_kib=%ld\n", seconds, events,
                rss_before, peak_kib(), peak_kib() - rss_before);
    if (!error.empty()) {
        std::fprintf(stderr, "failed: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
