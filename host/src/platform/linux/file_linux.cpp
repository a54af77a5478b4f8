/*
 * Wraps one POSIX descriptor, kept in handle_, and returns a failed system call's errno instead of
 * throwing. open() first closes whatever was held, then stores the new descriptor that the other
 * calls work on. write() goes through the descriptor's own position, which open() for writing and
 * truncate() put at the end, while write_at() and read_at() carry their own offset and leave it
 * alone.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orv::platform {
namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

int open_flags(File::Open how) {
    switch (how) {
        case File::Open::Read: return O_RDONLY;
        case File::Open::CreateNew: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
        case File::Open::CreateOrTruncate: return O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
        case File::Open::ReadWrite: return O_RDWR | O_NOFOLLOW;
    }
    return O_RDONLY;
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

int File::open(const std::filesystem::path& path, Open how) {
    close();
    int fd = ::open(path.c_str(), open_flags(how) | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP && how == Open::CreateOrTruncate) {
        // A link at the name: it goes, and the file takes its place.
        struct stat st {};
        // ELOOP can also come from the folders above, so lstat confirms that the name itself is a
        // link before it is removed. The second open keeps O_NOFOLLOW: a link that reappears
        // meanwhile is refused, not followed.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) == 0)
            fd = ::open(path.c_str(), open_flags(how) | O_CLOEXEC, 0666);
        else
            errno = ELOOP;
    }
    if (fd < 0) return errno;
    handle_ = fd;
    // An existing file opens at position 0, where write() would overwrite its start.
    if (how == Open::ReadWrite && ::lseek(fd, 0, SEEK_END) < 0) {
        const int err = errno;
        close();
        return err;
    }
    return 0;
}

bool File::is_open() const { return handle_ >= 0; }

int File::write(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_of(handle_), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int File::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_of(handle_), p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int File::read_at(std::uint64_t offset, void* out, std::size_t n, std::size_t& got) const {
    auto* p = static_cast<char*>(out);
    got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_of(handle_), p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // With 10 bytes in the file, offset 6 and n 8, the first pread gives 4 and the next 0, so
        // got is 4 and the result still 0.
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return 0;
}

int File::size(std::uint64_t& out) const {
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) return errno;
    out = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int File::truncate(std::uint64_t size) {
    if (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) != 0) return errno;
    // ftruncate leaves the position where it was: after a cut from 100 bytes to 40, the next
    // write() would land at 100 and leave a gap of zeros.
    return ::lseek(fd_of(handle_), static_cast<off_t>(size), SEEK_SET) < 0 ? errno : 0;
}

int File::set_owner_execute() {
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) return errno;
    if (st.st_mode & S_IXUSR) return 0;
    // The mask drops the file type and keeps the mode bits, so 0644 becomes 0744.
    return ::fchmod(fd_of(handle_), (st.st_mode & 07777) | S_IXUSR) == 0 ? 0 : errno;
}

int File::sync() { return ::fsync(fd_of(handle_)) == 0 ? 0 : errno; }

int File::close() {
    if (handle_ < 0) return 0;
    // handle_ is cleared before the result is known, since Linux frees the descriptor even when
    // close fails; a second close could hit a number already reused.
    const int rc = ::close(fd_of(std::exchange(handle_, -1)));
    return rc == 0 ? 0 : errno;
}

}  // namespace orv::platform
