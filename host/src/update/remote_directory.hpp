#pragma once
// The central directory of an archive still on the server, read from the archive's
// end with Range requests before the archive itself is downloaded: one request for the
// last kTailLength bytes, and for a directory larger than that a few more for what
// is missing. The bytes are kept in memory only.
#include <cstdint>
#include <string>
#include <vector>

#include "download/archive_version.hpp"
#include "download/download_options.hpp"
#include "zip/reader.hpp"

namespace orv::install {

// The end of a typical archive: the end record, a comment and a directory of a few
// hundred entries. A larger directory costs one more request.
inline constexpr std::uint64_t kTailLength = 128 * 1024;

struct RemoteDirectory {
    enum class Kind {
        Read,         // `directory` and `version` hold the archive's directory
        Unavailable,  // the server does not serve ranges, failed, or the archive is unreadable so
        Cancelled,
    };
    Kind kind = Kind::Unavailable;
    std::vector<ZipEntry> directory;
    std::uint64_t directory_offset = 0;
    ArchiveVersion version;
};

RemoteDirectory read_remote_directory(const std::string& url, const DownloadOptions& options);

}  // namespace orv::install
