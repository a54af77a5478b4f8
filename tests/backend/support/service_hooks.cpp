/*
 * Steers a running service through small files in temporary folders, whose paths reach it as
 * environment entries. The clock writes a time shift for the service to read; the gate counts
 * marker files left by hash jobs and creates a file to release them. Since env() only describes a
 * path, it must be passed when the service is started, and the object must outlive that service.
 */
#include "service_hooks.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace orv::backend::test {
namespace fs = std::filesystem;

namespace {

fs::path fresh_folder(const char* prefix) {
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (;;) {
        fs::path p = fs::temp_directory_path() / (prefix + std::to_string(rng()));
        if (fs::create_directory(p)) return p;
    }
}

}  // namespace

bool service_hooks_built() {
#ifdef ORV_TEST_HOOKS
    return true;
#else
    return false;
#endif
}

// The file holds 0 from the start, so a service started before the first advance() finds a valid
// number.
TestClock::TestClock() : file_(fresh_folder("orv-test-clock-") / "shift") { std::ofstream(file_) << 0; }

TestClock::~TestClock() {
    std::error_code ec;
    fs::remove_all(file_.parent_path(), ec);
}

std::string TestClock::env() const { return "ORV_TEST_CLOCK=" + file_.string(); }

void TestClock::advance(std::chrono::seconds by) {
    // The file holds the total shift, not the last step: two calls with 40 s write 40000 and then
    // 80000.
    shift_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(by).count();
    // The draft lies in the same folder because a rename replaces a file in one step only within
    // one file system.
    fs::path draft = file_.parent_path() / "draft";
    std::ofstream(draft) << shift_ms_;
    fs::rename(draft, file_);  // the service never reads half a number
}

HashGate::HashGate() : dir_(fresh_folder("orv-test-hash-gate-")) {}

HashGate::~HashGate() {
    open();  // never leave a service waiting
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string HashGate::env() const { return "ORV_TEST_HASH_GATE=" + dir_.string(); }

void HashGate::open() { std::ofstream(dir_ / "release") << "open"; }

// Counts markers from 1 up to the first gap: with started-1 and started-2 present the answer is 2.
int HashGate::started() const {
    int n = 0;
    while (fs::exists(dir_ / ("started-" + std::to_string(n + 1)))) ++n;
    return n;
}

bool HashGate::wait_for_started(int count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (started() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A job that has not started has no marker file and gives an empty string.
std::string HashGate::cost_of_job(int n) const {
    std::ifstream in(dir_ / ("started-" + std::to_string(n)));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orv::backend::test
