// Replacing a file atomically on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/platform.hpp"

namespace orv::platform {
namespace {

std::error_code os_error(int err) { return {err, std::system_category()}; }

int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Creates a fresh temporary file beside `target`; its name starts with a dot so
// that a leftover from a crash stays out of sight.
int create_temp_beside(const std::filesystem::path& target, std::filesystem::path& temp, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    const auto dir = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".";
        name += target.filename().string();
        name += "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
        temp = dir / name;
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Flushes the folder that holds `file`, which makes a rename in it durable.
void flush_folder_of(const std::filesystem::path& file) {
    const auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        fsync(dirfd);
        close(dirfd);
    }
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                      FileAccess access, Durability durability) {
    std::filesystem::path temp;
    // An owner-only file is never readable by others, not even as the temporary file.
    int fd = create_temp_beside(target, temp, access == FileAccess::OwnerOnly ? 0600 : 0666);
    if (fd < 0) return os_error(errno);

    const bool on_disk = durability == Durability::OnDisk;
    int err = write_all(fd, content);
    if (!err && on_disk && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        unlink(temp.c_str());
        return os_error(err);
    }

    // The rename is durable once the folder is flushed. The file is already
    // replaced at this point, so a folder that cannot be flushed is not a failure.
    if (on_disk) flush_folder_of(target);
    return {};
}

std::error_code flush_file(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_error(errno);
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    if (err) return os_error(err);
    flush_folder_of(path);
    return {};
}

}  // namespace orv::platform

namespace orv::platform {

std::error_code read_file_no_follow(const std::filesystem::path& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_error(errno);
    struct stat st {};
    int err = fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    char buffer[16384];
    while (!err) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (err) out.clear();
    return err ? os_error(err) : std::error_code{};
}

}  // namespace orv::platform
