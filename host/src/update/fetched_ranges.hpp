#pragma once
// Parts of a remote archive fetched with Range requests, kept one after the other in a
// work file and read back at their places in the archive. Reading where nothing was
// fetched throws MissingArchiveBytes, which says where the gap starts and ends, so a
// reader can fetch exactly what it lacked and try again.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "zip/archive_source.hpp"
#include "zip/zip_error.hpp"
#include "platform/file.hpp"

namespace orv::install {

struct MissingArchiveBytes : ZipError {
    MissingArchiveBytes(std::uint64_t from, std::uint64_t to)
        : ZipError("archive bytes " + std::to_string(from) + "-" + std::to_string(to) + " were not fetched"),
          first(from),
          end(to) {}
    std::uint64_t first;
    std::uint64_t end;  // one past the gap
};

class FetchedRanges : public ArchiveSource {
public:
    // Creates (or empties) the work file; error() tells whether that failed.
    FetchedRanges(const std::filesystem::path& work_file, std::uint64_t archive_size);
    ~FetchedRanges() override;
    FetchedRanges(const FetchedRanges&) = delete;
    FetchedRanges& operator=(const FetchedRanges&) = delete;

    int error() const { return error_; }
    // Stores bytes that sit at `offset` in the archive; 0 or the OS error code. Bytes
    // of one request come in order and extend one piece.
    int add(std::uint64_t offset, const void* data, std::size_t size);
    // Where the gap that contains `offset` ends (the next fetched piece, or the end).
    std::uint64_t gap_end(std::uint64_t offset) const;
    // The bytes stored in the work file.
    std::uint64_t stored() const { return stored_; }

    std::uint64_t size() const override { return archive_size_; }
    std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) const override;

private:
    struct Piece {
        std::uint64_t length = 0;
        std::uint64_t file_offset = 0;
    };
    std::filesystem::path path_;
    platform::File file_;
    int error_ = 0;
    std::uint64_t archive_size_;
    std::uint64_t stored_ = 0;
    std::map<std::uint64_t, Piece> pieces_;  // archive offset -> piece
};

}  // namespace orv::install
