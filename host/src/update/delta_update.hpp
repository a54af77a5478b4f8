#pragma once
// Updates or repairs an installed game by fetching only what changed: reads the new
// archive's end (its central directory) with Range requests, compares the entries
// with the game's manifest and the files on disk (size, then CRC-32 where the
// manifest cannot tell), fetches the entries that differ (neighbouring ones in one
// request) and unpacks them into a folder of their own (an update's staging folder,
// update/staging.hpp), which the caller swaps in. The installed files are only read.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/outcome.hpp"
#include "download/archive_version.hpp"
#include "download/download_options.hpp"
#include "update/manifest.hpp"
#include "zip/reader.hpp"

namespace orv::install {

// A part of the archive, [first, end).
struct ByteSpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// Entries closer than this are fetched in one request: a few kilobytes in between
// cost less than another request.
inline constexpr std::uint64_t kRangeMergeGap = 64 * 1024;

struct DeltaPlan {
    std::vector<ZipEntry> files;                 // the file entries to fetch and unpack
    std::vector<std::filesystem::path> folders;  // every folder the archive names, relative
    std::vector<ByteSpan> spans;                 // merged, in archive order
    std::uint64_t bytes = 0;                     // what the spans hold together
    // The directory cannot be unpacked piecemeal (a path that is a file and a folder,
    // or an entry that claims to lie inside the directory): install it whole.
    bool whole_archive = false;
};

// What differs between the archive's directory (whose entries' data ends where the
// directory starts, at `directory_offset`) and the install folder.
DeltaPlan plan_delta(const std::vector<ZipEntry>& directory, std::uint64_t directory_offset,
                     const InstallManifest& manifest, const std::filesystem::path& dest, unsigned workers = 0);

struct DeltaResult {
    enum class Kind {
        Installed,     // every file that differs is unpacked into `unpack_into`
        Failed,        // message: the player's text (messages::kInstallCancelled when cancelled)
        FullDownload,  // the server cannot serve ranges of this archive: download it whole
    };
    Kind kind = Kind::FullDownload;
    std::string message;
    FailureKind failure_kind = FailureKind::Other;  // Failed: of what kind
    std::vector<ZipEntry> directory;  // Installed: the archive's central directory
    ArchiveVersion archive;           // Installed: where it came from
    std::uint64_t fetched = 0;        // archive bytes received
};

struct DeltaEvents {
    std::function<void(int)> downloading;  // percent of the bytes to fetch
    std::function<void()> extracting;      // everything is fetched; unpacking starts
};

// `work_file` holds the fetched bytes while the update runs and is deleted afterwards.
// `dest` is compared with the archive; what differs is written below `unpack_into`, at
// the paths it has below `dest`.
DeltaResult update_from_ranges(const std::string& url, const std::filesystem::path& dest,
                               const InstallManifest& manifest, const std::filesystem::path& work_file,
                               const std::filesystem::path& unpack_into, const DownloadOptions& options,
                               const DeltaEvents& events);

}  // namespace orv::install
