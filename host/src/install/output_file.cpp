/*
 * Writes one file through a raw descriptor held from create() to close(), with -1 standing for
 * none; write() throws WriteFailure, while the other calls return errno or 0.
 */
#include "install/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orv::install {

OutputFile::~OutputFile() { close(); }

int OutputFile::create(const std::filesystem::path& path) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ < 0 ? errno : 0;
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw WriteFailure{errno};
        }
        // Taken as a full disk, since retrying a write that makes no progress could loop forever.
        if (n == 0) throw WriteFailure{ENOSPC};
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

int OutputFile::add_owner_execute() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    if (st.st_mode & S_IXUSR) return 0;
    return ::fchmod(fd_, (st.st_mode & 07777) | S_IXUSR) == 0 ? 0 : errno;
}

int OutputFile::close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    // Forgotten even when closing failed, so the destructor cannot close a reused number.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

}  // namespace orv::install
