// Reading other processes' entries under /proc.
#include "platform/linux/proc_files.hpp"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

std::string proc_dir(pid_t pid) { return "/proc/" + std::to_string(pid); }

std::optional<std::string> whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// Whether `path` is `folder` or lies below it, compared by whole components.
bool inside(const fs::path& path, const fs::path& folder) {
    if (path.empty() || !path.is_absolute() || folder.empty()) return false;
    const fs::path normal = path.lexically_normal();
    auto it = normal.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;  // a trailing separator
        if (it == normal.end() || *it != part) return false;
        ++it;
    }
    return true;
}

bool link_inside(const std::string& link, const fs::path& folder) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return !ec && inside(target, folder);
}

}  // namespace

std::optional<std::uint64_t> process_start_ticks(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto text = whole_file(proc_dir(pid) + "/stat");
    if (!text) return std::nullopt;
    // The command name in parentheses may hold blanks and parentheses; the fields
    // after the last ")" start with the state (field 3); the start time is field 22.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text->substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22; ++number) {
        if (!(fields >> field)) return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
    if (end == field.c_str() || *end != '\0') return std::nullopt;
    return ticks;
}

std::vector<pid_t> child_processes(pid_t pid) {
    std::vector<pid_t> children;
    DIR* tasks = opendir((proc_dir(pid) + "/task").c_str());
    if (!tasks) return children;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        const auto text = whole_file(proc_dir(pid) + "/task/" + task->d_name + "/children");
        if (!text) continue;
        std::istringstream numbers(*text);
        long child;
        while (numbers >> child) children.push_back(static_cast<pid_t>(child));
    }
    closedir(tasks);
    return children;
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return pids;
}

bool process_lies_in(pid_t pid, const fs::path& folder) {
    const std::string dir = proc_dir(pid);
    if (link_inside(dir + "/exe", folder) || link_inside(dir + "/cwd", folder)) return true;
    const auto cmdline = whole_file(dir + "/cmdline");
    if (!cmdline) return false;
    // argv[0] and argv[1]: "sh /games/x/run.sh" names the game by its first argument.
    std::size_t at = 0;
    for (int n = 0; n < 2 && at < cmdline->size(); ++n) {
        const std::size_t nul = cmdline->find('\0', at);
        const std::string arg = cmdline->substr(at, nul == std::string::npos ? std::string::npos : nul - at);
        if (inside(fs::path(arg), folder)) return true;
        if (nul == std::string::npos) break;
        at = nul + 1;
    }
    return false;
}

}  // namespace orv::platform
