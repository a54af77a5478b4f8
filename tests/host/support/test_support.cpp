#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace orv::test {
namespace {

#ifdef _WIN32
// The C runtime of Windows has no setenv, and its narrow calls take the ANSI code
// page: the UTF-8 texts go in as UTF-16. An empty value there removes the variable.
std::wstring utf16(const char* text) {
    const std::string s(text);
    return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring();
}
int setenv(const char* name, const char* value, int) { return _wputenv_s(utf16(name).c_str(), utf16(value).c_str()); }
int unsetenv(const char* name) { return _wputenv_s(utf16(name).c_str(), L""); }
#endif

}  // namespace

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("orv-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

// Notifies under the lock: a waiter that sees the last event may destroy the sink as
// soon as it returns, which it cannot do before this call has let go of the lock.
void RecordingEventSink::emit(const std::string& event, nlohmann::json payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({event, std::move(payload)});
    cv_.notify_all();
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
}

}  // namespace orv::test
