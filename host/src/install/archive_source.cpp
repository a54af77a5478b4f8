/*
 * Gives positioned reads over an archive held in memory or in a file. Both read_at methods return
 * fewer bytes than asked only where the data ends, and 0 beyond it. The file constructor does not
 * throw on failure but keeps the errno value in error_.
 */
#include "install/archive_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "install/zip_error.hpp"

namespace orv::install {

std::size_t MemoryArchiveSource::read_at(std::uint64_t offset, void* out, std::size_t n) const {
    if (offset >= size_ || n == 0) return 0;
    // With 100 bytes, offset 90 and n 20, this copies 10.
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    std::memcpy(out, data_ + offset, count);
    return count;
}

FileArchiveSource::FileArchiveSource(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = errno;
        ::close(fd_);
        // Stops the destructor from closing the descriptor a second time.
        fd_ = -1;
        return;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

FileArchiveSource::~FileArchiveSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileArchiveSource::read_at(std::uint64_t offset, void* out, std::size_t n) const {
    auto* p = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < n) {
        // pread may return less than asked, so the loop continues from what has arrived.
        ssize_t got = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw ZipError(std::string("failed to read the archive: ") + std::strerror(errno));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace orv::install
