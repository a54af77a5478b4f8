#pragma once
// A file being unpacked: created or truncated, written in blocks, closed. Failures
// carry the OS error code.
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "zip/entry_stream.hpp"
#include "platform/file.hpp"

namespace orv::install {

// Thrown by OutputFile::write so that decompression stops at the first failed write.
struct WriteFailure {
    int code;
};

class OutputFile : public ByteSink {
public:
    OutputFile() = default;
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file, or truncates an existing one; returns 0 or the OS error code.
    int create(const std::filesystem::path& path);
    void write(const std::uint8_t* data, std::size_t size) override;
    // Adds the owner-execute permission; returns 0 or the OS error code.
    int add_owner_execute();
    // Closes the file; returns 0 or the OS error code (a delayed write failure).
    int close();

private:
    platform::File file_;
};

}  // namespace orv::install
