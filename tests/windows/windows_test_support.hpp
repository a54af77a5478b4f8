#pragma once
// Helpers of the Windows tests: environment and module paths, wide names on disk.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace orv::test::win {

inline std::optional<std::wstring> environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    if (n == 0 || n >= 32768) return std::nullopt;
    return std::wstring(buffer, n);
}

// The folder of the running test executable.
inline std::filesystem::path own_folder() {
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

// Waits until `done()` holds or the deadline passes; returns whether it held.
template <class Pred>
bool wait_until(Pred done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Holds a file open without letting anyone else write, rename or delete it.
class ExclusiveHold {
public:
    explicit ExclusiveHold(const std::filesystem::path& file)
        : h_(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~ExclusiveHold() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    bool held() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

}  // namespace orv::test::win
