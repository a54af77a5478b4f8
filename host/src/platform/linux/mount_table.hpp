#pragma once
// Reading the kernel's mount table (/proc/self/mounts) for install targets.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

struct MountEntry {
    std::string device;
    std::filesystem::path mountPoint;
    std::string type;
    bool readOnly = false;
};

// Parses mount table text, one "device mount-point type options ..." line per
// mount, with blanks in names written as octal escapes ("\040").
std::vector<MountEntry> parse_mount_table(std::string_view text);

// Mount points of real, writable file systems under /media/<user>, /run/media/<user>
// and /mnt, in that order of places and in mount order within each place.
// `writable` tells whether the current user may write into a folder.
std::vector<std::filesystem::path> removable_install_targets(
    const std::vector<MountEntry>& mounts, const std::string& user,
    const std::function<bool(const std::filesystem::path&)>& writable);

}  // namespace orv::platform
