#pragma once
// Random-access bytes of an archive: a file on disk for installs, a memory block for
// the fuzzer. Reads at an offset keep no shared position, so several readers may use
// one source at once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file.hpp"

namespace orv::install {

class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to n bytes at offset; returns the count read (short only at the end).
    // Throws ZipError when the underlying read fails.
    virtual std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) const = 0;
};

class MemoryArchiveSource : public ArchiveSource {
public:
    MemoryArchiveSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) const override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

class FileArchiveSource : public ArchiveSource {
public:
    // Opens the file for reading; on failure error_code() tells why.
    explicit FileArchiveSource(const std::filesystem::path& path);
    FileArchiveSource(const FileArchiveSource&) = delete;
    FileArchiveSource& operator=(const FileArchiveSource&) = delete;

    bool is_open() const { return file_.is_open(); }
    int error_code() const { return error_; }
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) const override;

private:
    platform::File file_;
    int error_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace orv::install
