// Folders and path forms on POSIX systems.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.hpp"

namespace orv::platform {
namespace {

// Finds the user's folders from environment variables, an empty one counting as unset, and falls
// back to fixed places. The settings and desktop folders fall back to names under home_dir(), so
// they come out empty only when that does too.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v) return std::filesystem::path(v);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto home = env_path("HOME")) return home;
    // Without HOME, the password database entry of the real user id decides.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> roaming_data_dir() {
    if (auto xdg = env_path("XDG_CONFIG_HOME")) return xdg;
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

std::filesystem::path temp_dir() {
    if (auto tmp = env_path("TMPDIR")) return *tmp;
    return "/tmp";
}

std::optional<std::filesystem::path> desktop_dir() {
    if (auto xdg = env_path("XDG_DESKTOP_DIR")) return xdg;
    if (auto home = home_dir()) return *home / "Desktop";
    return std::nullopt;
}

std::filesystem::path path_from_page(std::string_view text) {
    std::string s(text);
    // "C:\Games\Orv" becomes "C:/Games/Orv": the drive letter stays, and POSIX reads the result as
    // a relative path.
    for (char& c : s)
        if (c == '\\') c = '/';
    return std::filesystem::path(s);
}

}  // namespace orv::platform
