/*
 * Turns mount table text into entries and picks the mount points that can take an install. Lines
 * are split at blanks first and the octal escapes undone afterwards, since a decoded blank would
 * break a name in two. The picking drops read-only mounts, pseudo file systems, repeats and
 * folders that the caller's test finds unwritable.
 */
#include "platform/linux/mount_table.hpp"

#include <algorithm>
#include <array>
#include <sstream>

namespace orv::platform {
namespace {

// Kernel and memory file systems that hold no player data.
constexpr std::array<std::string_view, 25> kPseudoFileSystems = {
    "autofs",   "binfmt_misc", "bpf",      "cgroup",     "cgroup2", "configfs", "debugfs",
    "devpts",   "devtmpfs",    "efivarfs", "fusectl",    "hugetlbfs", "mqueue", "nsfs",
    "overlay",  "proc",        "pstore",   "ramfs",      "rpc_pipefs", "securityfs",
    "selinuxfs", "squashfs",   "sysfs",    "tmpfs",      "tracefs",
};

std::string unescape_octal(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // For "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal
        // digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Compares whole options, so "errors=remount-ro" does not count as "ro".
bool has_option(const std::string& options, std::string_view wanted) {
    std::istringstream in(options);
    for (std::string opt; std::getline(in, opt, ',');)
        if (opt == wanted) return true;
    return false;
}

bool is_under(const std::filesystem::path& p, const std::filesystem::path& place) {
    const std::string s = p.string(), base = place.string();
    // The slash after the base matters: /mnt/usb lies under /mnt, but /mntdata does not. The place
    // itself counts too.
    return s == base || (s.size() > base.size() && s.compare(0, base.size(), base) == 0 &&
                         s[base.size()] == '/');
}

}  // namespace

std::vector<MountEntry> parse_mount_table(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string device, point, type, options;
        // A line with fewer than four fields is skipped; fields after the options are ignored.
        if (!(fields >> device >> point >> type >> options)) continue;
        mounts.push_back({unescape_octal(device), unescape_octal(point), type,
                          has_option(options, "ro")});
    }
    return mounts;
}

std::vector<std::filesystem::path> removable_install_targets(
    const std::vector<MountEntry>& mounts, const std::string& user,
    const std::function<bool(const std::filesystem::path&)>& writable) {
    std::vector<std::filesystem::path> places;
    // Without a user name there is no per-user folder to look under, so only /mnt is searched.
    if (!user.empty()) {
        places.push_back(std::filesystem::path("/media") / user);
        places.push_back(std::filesystem::path("/run/media") / user);
    }
    places.push_back("/mnt");

    std::vector<std::filesystem::path> targets;
    for (const auto& place : places) {
        for (const auto& m : mounts) {
            if (!is_under(m.mountPoint, place) || m.readOnly) continue;
            if (std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(), m.type) !=
                kPseudoFileSystems.end())
                continue;
            // Mounts stacked on one folder appear in the table several times, but the folder is
            // offered once.
            if (std::find(targets.begin(), targets.end(), m.mountPoint) != targets.end()) continue;
            // Asked last, so the callback runs only for mounts that passed the other tests.
            if (!writable(m.mountPoint)) continue;
            targets.push_back(m.mountPoint);
        }
    }
    return targets;
}

}  // namespace orv::platform
