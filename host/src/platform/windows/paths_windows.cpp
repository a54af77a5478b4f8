// Folders and path forms on Windows: the shell's known folders, the temporary
// folder and USERPROFILE.
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

#include <objbase.h>
#include <shlobj.h>

namespace orv::platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && text && *text) out = std::filesystem::path(text);
    // The shell allocates the text and the caller frees it, whether the call succeeded or not. By
    // now out holds its own copy, and freeing null does nothing.
    CoTaskMemFree(text);
    return out;
}

std::optional<std::wstring> environment(const wchar_t* name) {
    // Without a buffer the call returns the length including the final null: C:\Users\a has 10
    // characters and gives n = 11. Zero means the variable could not be read.
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    // On success the length comes back without the null, 10 in that example. A result of n or more
    // means the value grew between the two calls, and an empty value counts as unset.
    if (got == 0 || got >= n) return std::nullopt;
    value.resize(got);
    return value;
}

// "C:\Temp\" and "C:\Temp" name the same folder; the second joins and compares
// better. A drive's root keeps its separator.
std::filesystem::path without_trailing_separator(std::wstring text) {
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return std::filesystem::path(text);
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> cache_dir() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> desktop_dir() { return known_folder(FOLDERID_Desktop); }

std::optional<std::filesystem::path> home_dir() {
    if (auto profile = environment(L"USERPROFILE"); profile && !profile->empty())
        return without_trailing_separator(*profile);
    return known_folder(FOLDERID_Profile);
}

std::filesystem::path temp_dir() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // A result above MAX_PATH is the size needed, not a length, and the buffer then holds no
    // usable path.
    if (n == 0 || n > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
    return without_trailing_separator(std::wstring(buffer, n));
}

std::filesystem::path path_from_page(std::string_view text) { return path_of_utf8(text); }

}  // namespace orv::platform
