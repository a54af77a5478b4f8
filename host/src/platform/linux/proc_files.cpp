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

// An empty file gives an empty string, not nullopt; child_processes() needs the difference to tell
// a thread without children from a list that cannot be read.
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
    // Normalising resolves "..", so "/games/x/../y/run" does not count as inside "/games/x". Nor
    // does "/games/x2/run", because the component "x2" differs from "x", though the text starts
    // alike.
    const fs::path normal = path.lexically_normal();
    auto it = normal.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;  // a trailing separator
        if (it == normal.end() || *it != part) return false;
        ++it;
    }
    return true;
}

// A link that cannot be read, as when the process has ended or belongs to another user, counts as
// not inside.
bool link_inside(const std::string& link, const fs::path& folder) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return !ec && inside(target, folder);
}

// Fields 3 (state) to 22 (start time) of /proc/<pid>/stat; nothing when gone. The
// command name before them, in parentheses, may hold blanks and parentheses.
std::optional<std::vector<std::string>> stat_fields(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto text = whole_file(proc_dir(pid) + "/stat");
    if (!text) return std::nullopt;
    // The last parenthesis ends the name, as only the state letter and numbers follow: "7 (a) b) S
    // 1 ..." leaves "S 1 ...". Field n of the file thus has index n - 3 in the result.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream in(text->substr(close + 1));
    std::vector<std::string> fields;
    std::string field;
    while (fields.size() < 20 && in >> field) fields.push_back(field);
    if (fields.size() < 20) return std::nullopt;
    return fields;
}

std::optional<std::uint64_t> number(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Text with no digits or with anything after them is refused, not read in part.
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> process_start_ticks(pid_t pid) {
    const auto fields = stat_fields(pid);
    // A process that has ended but is not yet reaped (Z, X) no longer runs.
    if (!fields || (*fields)[0] == "Z" || (*fields)[0] == "X") return std::nullopt;
    // Index 19 is field 22, the start time.
    return number((*fields)[19]);
}

std::vector<pid_t> child_processes(pid_t pid) {
    std::vector<pid_t> children;
    DIR* tasks = opendir((proc_dir(pid) + "/task").c_str());
    if (!tasks) return children;
    bool listed = false;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        const auto text = whole_file(proc_dir(pid) + "/task/" + task->d_name + "/children");
        if (!text) continue;
        // One readable list is enough, even an empty one: the process then simply has no children,
        // and the slower scan of all processes is skipped. A thread that ends during the walk only
        // loses its own list.
        listed = true;
        std::istringstream numbers(*text);
        long child;
        while (numbers >> child) children.push_back(static_cast<pid_t>(child));
    }
    closedir(tasks);
    if (listed) return children;
    // A kernel without the children lists: every process's parent, field 4.
    for (pid_t other : all_processes()) {
        const auto fields = stat_fields(other);
        // An unreadable parent number is nullopt, which never equals pid.
        if (fields && number((*fields)[1]) == static_cast<std::uint64_t>(pid)) children.push_back(other);
    }
    return children;
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are numbers throughout are processes; "self" or "meminfo" stop the
        // conversion at their first letter.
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
        // Arguments are separated by NUL bytes. For "sh\0/games/x/run.sh\0" the first search stops
        // at 2, "sh" fails as a relative path, and the second round starts at 3 with the script's
        // full path.
        const std::size_t nul = cmdline->find('\0', at);
        const std::string arg = cmdline->substr(at, nul == std::string::npos ? std::string::npos : nul - at);
        if (inside(fs::path(arg), folder)) return true;
        if (nul == std::string::npos) break;
        at = nul + 1;
    }
    return false;
}

}  // namespace orv::platform
