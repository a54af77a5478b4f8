// Free space and owner-only folders on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace orv::platform {

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. Both are widened before the product.
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

std::error_code create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // The result is not checked: without the parent, the mkdir below fails and reports the error.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    // Opened without following a link, so a link planted at `dir` is refused.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    // A folder that existed already may belong to another user, who could change its mode back at
    // will.
    if (!err && st.st_uid != ::geteuid()) err = EPERM;
    // Mode 0755 & 077 is 055, so such a folder is tightened to 0700.
    if (!err && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) err = errno;
    ::close(fd);
    return err ? std::error_code(err, std::generic_category()) : std::error_code();
}

}  // namespace orv::platform
