#pragma once
// The Win32 headers as every file of the Windows platform layer includes them, and
// the conversions between the host's UTF-8 text and the system's UTF-16.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orv::platform::win {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// A path in the form the wide file calls take. Paths longer than the classic limit
// get the \\?\ prefix, so deep game folders can still be created and deleted.
std::wstring api_path(const std::filesystem::path& path);

inline std::error_code os_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
inline std::error_code last_error() { return os_error(GetLastError()); }

// Owns a HANDLE and closes it.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace orv::platform::win
