// Benchmark driver for unpacking alone: one archive unpacked entry by entry, on
// workers, or streamed while the archive "arrives" (its bytes revealed in 1 MiB steps
// as fast as the reader takes them). Prints the time and the growth of the process's
// peak memory. Used by unpack.sh; not part of the tests.
//   orv_bench_unpack in-order|workers|stream <zip> <install dir> [workers]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "zip/archive_source.hpp"
#include "unpack/growing_archive.hpp"
#include "unpack/streaming_unpack.hpp"
#include "unpack/unpack.hpp"
#include "zip/reader.hpp"

namespace {

using namespace orv::install;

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

std::string streamed(const FileArchiveSource& file, const char* dest, const UnpackOptions& options) {
    GrowingArchive archive(file);
    std::thread arriving([&] {
        for (std::uint64_t at = 0; at < file.size(); at += 1 << 20) archive.grew_to(at);
        archive.grew_to(file.size());
        archive.finish();
    });
    StreamingUnpack unpack(archive, dest, options);
    const auto status = unpack.run();
    arriving.join();
    if (status != StreamingUnpack::Status::ReachedDirectory) return "not streamed: " + unpack.reason();
    const auto check = unpack.finish(read_central_directory(file));
    if (check.verdict != StreamingUnpack::Check::Verdict::Complete) return "check: " + check.message;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s in-order|workers|stream <zip> <install dir> [workers]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    UnpackOptions options;
    if (argc == 5) options.workers = static_cast<unsigned>(std::stoul(argv[4]));
    FileArchiveSource file(argv[2]);
    if (!file.is_open()) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    const long rss_before = resident_kib();
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    try {
        if (mode == "stream") {
            error = streamed(file, argv[3], options);
        } else {
            const auto entries = read_central_directory(file);
            const orv::Outcome<> result = mode == "in-order" ? unpack_archive_in_order(file, entries, argv[3])
                                                             : unpack_archive(file, entries, argv[3], options);
            if (!result) error = result.failure_text();
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds=%.3f rss_before_kib=%ld peak_kib=%ld growth_kib=%ld\n", seconds, rss_before, peak_kib(),
                peak_kib() - rss_before);
    if (!error.empty()) {
        std::fprintf(stderr, "failed: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
