/*
 * Implements the reads of the two archive sources: a bounded copy from memory, and a file read
 * that turns an OS error code into ZipError.
 */
#include "zip/archive_source.hpp"

#include <algorithm>
#include <cstring>

#include "zip/zip_error.hpp"
#include "platform/platform.hpp"

namespace orv::install {

std::size_t MemoryArchiveSource::read_at(std::uint64_t offset, void* out, std::size_t n) const {
    // Must come before the subtraction below, which would wrap for an offset past the end. With 10
    // bytes, offset 8 and n 4, 2 bytes are copied.
    if (offset >= size_ || n == 0) return 0;
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    std::memcpy(out, data_ + offset, count);
    return count;
}

FileArchiveSource::FileArchiveSource(const std::filesystem::path& path) {
    error_ = file_.open(path, platform::File::Open::Read);
    if (!error_) error_ = file_.size(size_);
    if (error_) file_.close();
}

std::size_t FileArchiveSource::read_at(std::uint64_t offset, void* out, std::size_t n) const {
    std::size_t got = 0;
    if (int err = file_.read_at(offset, out, n, got))
        throw ZipError("failed to read the archive: " + platform::system_error_text(err));
    return got;
}

}  // namespace orv::install
