// Benchmark driver (not a test): installs one archive from a loopback server twice,
// once uninterrupted and once with the connection killed halfway through the body,
// and prints the time of each and the body bytes the server sent for each. Used by
// resume.sh.
//   orv_bench_resume <zip> <work dir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "event_sink.hpp"
#include "install/install_job.hpp"
#include "range_archive_server.hpp"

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

struct Figures {
    double seconds = 0;
    std::uint64_t served = 0;
};

// One install into its own folder, with its own cache folder.
bool install(orv::test::RangeArchiveServer& server, const std::filesystem::path& work, const char* name,
             Figures& out) {
    const auto cache = work / name / "cache";
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const std::uint64_t served_before = server.body_bytes_sent();
    const auto start = std::chrono::steady_clock::now();
    LastEvent sink;
    orv::install::run_install_job({1, server.url(), (work / name / "game").string(), false, "Bench"}, sink);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.served = server.body_bytes_sent() - served_before;
    if (!sink.done) std::fprintf(stderr, "%s install failed: %s\n", name, sink.error.c_str());
    std::filesystem::remove_all(work / name);
    return sink.done;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <zip> <work dir>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::uint64_t size = archive.size();
    orv::test::RangeArchiveServer server(
        orv::test::RangeArchiveServer::version(std::move(archive), "\"bench-1\"", "Mon, 01 Jan 2024 10:00:00 GMT"));

    Figures whole, dropped;
    if (!install(server, argv[2], "uninterrupted", whole)) return 1;
    server.drop_at(size / 2);
    if (!install(server, argv[2], "interrupted", dropped)) return 1;
    if (server.requests().size() != 3) {
        std::fprintf(stderr, "expected one retry, the server saw %zu requests\n", server.requests().size());
        return 1;
    }
    std::printf("archive_bytes=%llu uninterrupted_seconds=%.3f uninterrupted_served=%llu "
                "interrupted_seconds=%.3f interrupted_served=%llu\n",
                static_cast<unsigned long long>(size), whole.seconds, static_cast<unsigned long long>(whole.served),
                dropped.seconds, static_cast<unsigned long long>(dropped.served));
    return 0;
}
