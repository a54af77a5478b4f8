// Folders and path forms on POSIX systems.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/platform.hpp"

namespace orv::platform {
namespace {

// A variable that is set but empty counts as unset.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v) return std::filesystem::path(v);
    return std::nullopt;
}

// XDG folder variables count only when they hold an absolute path.
std::optional<std::filesystem::path> env_absolute_path(const char* name) {
    auto p = env_path(name);
    if (p && p->is_absolute()) return p;
    return std::nullopt;
}

// The desktop entry of the user's XDG folder list (user-dirs.dirs), whose lines read
// XDG_DESKTOP_DIR="$HOME/Desktop" or XDG_DESKTOP_DIR="/absolute/path".
std::optional<std::filesystem::path> desktop_from_user_dirs(const std::filesystem::path& home) {
    auto config = roaming_data_dir();
    if (!config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    const std::string key = "XDG_DESKTOP_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        // The key must open the line, so a line commented out with # is passed over. The first
        // match decides, even when its value turns out unusable.
        if (line.rfind(key, 0) != 0) continue;
        auto end = line.find('"', key.size());
        if (end == std::string::npos) return std::nullopt;
        std::string value = line.substr(key.size(), end - key.size());
        // Skips the 5 characters of "$HOME" and joins as text: /home/user plus "/Desktop". The
        // path operator / would drop the home part, because "/Desktop" is absolute.
        if (value.rfind("$HOME", 0) == 0) return std::filesystem::path(home.string() + value.substr(5));
        if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto home = env_path("HOME")) return home;
    // getpwuid returns storage that a later call may overwrite, so the folder is copied into a
    // path at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> roaming_data_dir() {
    if (auto xdg = env_absolute_path("XDG_CONFIG_HOME")) return xdg;
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

// Unlike the XDG folders, a relative TMPDIR is accepted as it stands.
std::filesystem::path temp_dir() {
    if (auto tmp = env_path("TMPDIR")) return *tmp;
    return "/tmp";
}

std::optional<std::filesystem::path> cache_dir() {
    if (auto xdg = env_absolute_path("XDG_CACHE_HOME")) return xdg;
    if (auto home = home_dir()) return *home / ".cache";
    return std::nullopt;
}

// The environment wins over the user's folder list, and "Desktop" in the home folder is the last
// resort. That fallback is not checked for existence.
std::optional<std::filesystem::path> desktop_dir() {
    if (auto xdg = env_absolute_path("XDG_DESKTOP_DIR")) return xdg;
    auto home = home_dir();
    if (!home) return std::nullopt;
    if (auto listed = desktop_from_user_dirs(*home)) return listed;
    return *home / "Desktop";
}

// Backslashes become slashes, so "Games\Foo" gives Games/Foo. A POSIX name that really holds a
// backslash therefore cannot be reached through this function.
std::filesystem::path path_from_page(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\\') c = '/';
    return std::filesystem::path(s);
}

}  // namespace orv::platform
