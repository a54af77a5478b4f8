#pragma once
// Reads a ZIP archive's directory: the end-of-central-directory record (ZIP64 too),
// then every central-directory entry in order, and finds where an entry's data starts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zip/archive_source.hpp"
#include "zip/zip_error.hpp"

namespace orv::install {

struct ZipEntry {
    std::string name;  // as UTF-8 text (entry_name.hpp): what paths and messages use
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t made_by = 0;
    std::uint32_t external_attributes = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::string stored_name;  // the bytes the header holds for the name

    bool encrypted() const { return (flags & 0x0001) != 0; }
    // LZMA: the stream ends with an end marker.
    bool lzma_end_marker() const { return (flags & 0x0002) != 0; }
    // A folder: its name ends with a separator, or its attributes say so (a Unix mode
    // of a folder, else the DOS folder attribute), as unzip and 7-Zip take it.
    bool is_folder() const;
    // A symbolic link made on Unix: its data is the link's target.
    bool is_link() const;
    // Unix permission bits when the entry was made on a Unix system.
    std::optional<std::uint32_t> unix_mode() const;
    // The owner-execute bit of a Unix mode, and its file types.
    static constexpr std::uint32_t kUnixOwnerExecute = 0100;
    static constexpr std::uint32_t kUnixTypeMask = 0170000;
    static constexpr std::uint32_t kUnixFolder = 0040000;
    static constexpr std::uint32_t kUnixLink = 0120000;
    static constexpr std::uint32_t kDosFolderAttribute = 0x10;
};

// Reads the central directory. Throws ZipError when the source is not a readable
// ZIP archive.
std::vector<ZipEntry> read_central_directory(const ArchiveSource& source);

// Where the central directory starts: every entry's data lies before it. Throws
// ZipError as read_central_directory() does.
//
// Bytes before the first entry (a self-extracting program, padding) are allowed: when
// the directory is not where the end record says but right before that record, every
// offset counts from where it really is, as unzip does. Bytes after the end record are
// allowed too when the directory they leave is found.
std::uint64_t central_directory_offset(const ArchiveSource& source);

// Where the entry's compressed data starts, from its local header; nothing when the
// header or the data lies outside the archive or has the wrong signature.
std::optional<std::uint64_t> locate_entry_data(const ArchiveSource& source, const ZipEntry& entry);

}  // namespace orv::install
