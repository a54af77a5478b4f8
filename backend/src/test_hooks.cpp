/*
 * Lets a test shift the clock and hold hashing jobs at a gate, with files named by environment
 * variables as the channel.
 */
#include "test_hooks.hpp"

#ifdef ORV_TEST_HOOKS
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#endif

namespace orv::backend::test_hooks {

#ifdef ORV_TEST_HOOKS

namespace {

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// "$argon2id$v=19$m=65536,t=2,p=1" out of a full hash: everything before the salt.
std::string cost_of(const std::string& hash) {
    // Starting past the leading $, three searches stop at the $ before v=, before m= and before
    // the salt; a text with fewer is returned whole.
    std::size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = hash.find('$', at + 1);
    return at == std::string::npos ? hash : hash.substr(0, at);
}

}  // namespace

std::int64_t clock_shift_ms() {
    static const char* file = setting("ORV_TEST_CLOCK");
    if (!file) return 0;
    // The path is looked up once but the file is read on every call, so a running process sees a
    // new shift; a missing or non-numeric file gives 0.
    std::ifstream in(file);
    long long shift = 0;
    return in >> shift ? shift : 0;
}

void hashing_started(const std::string& stored_hash) {
    static const char* dir = setting("ORV_TEST_HASH_GATE");
    if (!dir) return;
    static std::atomic<int> started{0};
    namespace fs = std::filesystem;
    fs::path folder(dir);
    std::string n = std::to_string(++started);
    fs::path draft = folder / ("writing-" + n);
    {
        // This scope closes the file before the rename, so its text is written out by the time
        // started-<n> appears.
        std::ofstream out(draft);
        out << (stored_hash.empty() ? std::string("new") : cost_of(stored_hash));
    }
    fs::rename(draft, folder / ("started-" + n));  // appears whole
    std::error_code ec;
    while (!fs::exists(folder / "release", ec)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

#else

std::int64_t clock_shift_ms() { return 0; }
void hashing_started(const std::string&) {}

#endif

}  // namespace orv::backend::test_hooks
