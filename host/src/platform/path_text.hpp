#pragma once
// Paths as UTF-8 text and back, the same on every system. (On Windows a path's
// narrow string() is in the ANSI code page, which loses most non-Latin names.)
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::platform {

inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path path_of_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace orv::platform
