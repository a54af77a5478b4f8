// The system's error texts on Windows: FormatMessageW's text, then " (os error N)".
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace orv::platform {

std::string system_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // The system's messages end with a line break.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    std::string message = text.empty() ? "Unknown error" : win::narrow(text);
    return message + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(const std::error_code& ec) {
    // Codes of the C library (std::filesystem reports some this way) are errno values,
    // not Windows error codes.
    if (ec.category() == std::generic_category())
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return system_error_text(ec.value());
}

}  // namespace orv::platform
