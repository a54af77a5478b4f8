// Benchmark driver (not a test): a game of 64 incompressible 1 MiB files installed from
// a loopback server, then updated to a version in which 2 files changed. Prints the
// archive bytes the server sent for the update against the new archive's size, the
// times of both installs, and whether the updated folder holds exactly the new files.
//   orv_bench_delta <work dir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "incompressible_bytes.hpp"
#include "event_sink.hpp"
#include "install/install_job.hpp"
#include "range_archive_server.hpp"
#include "zip_fixture_writer.hpp"

namespace {

namespace fs = std::filesystem;

class LastEvent : public orv::EventSink {
public:
    void emit(const std::string& event, nlohmann::json payload) override {
        if (event == "install_error") error = payload.get<std::string>();
        if (event == "install_progress" && payload["stage"] == "done") done = true;
    }
    bool done = false;
    std::string error;
};

constexpr int kFiles = 64;

std::vector<orv::test::FixtureEntry> game(int version) {
    std::vector<orv::test::FixtureEntry> entries;
    for (int i = 0; i < kFiles; ++i) {
        const bool changed = version == 2 && (i == 17 || i == 45);
        // Deflate: what a packer does with every file, incompressible or not.
        entries.push_back({"data/file" + std::to_string(i) + ".bin", orv::test::incompressible_bytes(1 << 20, i * 10 + (changed ? 1 : 0)), 8});
    }
    return entries;
}

bool install(orv::test::RangeArchiveServer& server, const fs::path& dest, double& seconds, std::uint64_t& served) {
    const std::uint64_t before = server.body_bytes_sent();
    const auto start = std::chrono::steady_clock::now();
    LastEvent sink;
    orv::install::run_install_job({1, server.url(), dest.string(), false, "Bench"}, sink);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    served = server.body_bytes_sent() - before;
    if (!sink.done) std::fprintf(stderr, "install failed: %s\n", sink.error.c_str());
    return sink.done;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <work dir>\n", argv[0]);
        return 2;
    }
    const fs::path work = argv[1];
    setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    const auto v2_entries = game(2);
    const std::string v1 = orv::test::build_zip(game(1));
    const std::string v2 = orv::test::build_zip(v2_entries);
    orv::test::RangeArchiveServer server(orv::test::RangeArchiveServer::version(v1, "\"v1\""));

    const fs::path dest = work / "game";
    double full_seconds = 0, update_seconds = 0;
    std::uint64_t full_served = 0, update_served = 0;
    if (!install(server, dest, full_seconds, full_served)) return 1;
    server.serve(orv::test::RangeArchiveServer::version(v2, "\"v2\""));
    if (!install(server, dest, update_seconds, update_served)) return 1;

    bool same = true;
    for (const auto& entry : v2_entries) same = same && orv::test::read_file(dest / entry.name) == entry.data;
    std::printf("archive_bytes=%zu full_seconds=%.3f full_served=%llu update_seconds=%.3f update_served=%llu "
                "update_percent=%.2f same_files=%s\n",
                v2.size(), full_seconds, static_cast<unsigned long long>(full_served), update_seconds,
                static_cast<unsigned long long>(update_served), 100.0 * update_served / v2.size(),
                same ? "yes" : "no");
    return same ? 0 : 1;
}
