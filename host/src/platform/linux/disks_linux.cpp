// Install targets on POSIX systems, which have no drive letters.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/platform.hpp"
#include "platform/linux/mount_table.hpp"

namespace orv::platform {
namespace {

std::string user_name() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
    if (const char* user = std::getenv("USER")) return user;
    return {};
}

std::string read_mount_table() {
    std::ifstream in("/proc/self/mounts");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> available_disks() {
    std::vector<std::string> disks;
    // The home folder comes first: the page appends its games folder to the entry.
    if (auto home = home_dir()) {
        disks.push_back(home->string());
    } else {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        disks.push_back(ec ? std::string("/") : cwd.string());
    }
    auto targets = removable_install_targets(
        parse_mount_table(read_mount_table()), user_name(),
        [](const std::filesystem::path& p) { return access(p.c_str(), W_OK) == 0; });
    for (const auto& t : targets)
        if (t.string() != disks.front()) disks.push_back(t.string());
    return disks;
}

}  // namespace orv::platform
