/*
 * Converts text between UTF-8 and UTF-16 and prepares long paths for the wide file calls. Each
 * conversion runs twice, first to measure and then to fill.
 */
#include "platform/windows/win32.hpp"

namespace orv::platform::win {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring api_path(const std::filesystem::path& path) {
    constexpr std::size_t kClassicLimit = 240;  // MAX_PATH less room for a file name
    std::wstring text = path.wstring();
    if (text.size() < kClassicLimit || text.rfind(L"\\\\?\\", 0) == 0 || !path.is_absolute()) return text;
    std::wstring normal = path.lexically_normal().make_preferred().wstring();
    // A share needs its own form: \\server\share loses its two leading backslashes and becomes
    // \\?\UNC\server\share.
    if (normal.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + normal.substr(2);
    return L"\\\\?\\" + normal;
}

}  // namespace orv::platform::win
