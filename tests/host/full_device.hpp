#pragma once
// A file whose every write fails with "no space left on device": a device node like
// /dev/full, made at `path`. The unpacking replaces links rather than writing through
// them, so a link to /dev/full no longer stands in for a full disk. Making a device
// node needs root (as CI runs); elsewhere the caller skips.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

namespace orv::test {

inline bool can_make_devices() { return ::geteuid() == 0; }

inline bool make_full_device(const std::filesystem::path& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

}  // namespace orv::test
