#pragma once
// Unpacks a ZIP archive while it downloads: reads the local headers in order from the
// front of a GrowingArchive and hands each entry to a worker as soon as its data is in
// place. When the archive is complete, finish() checks everything unpacked against the
// central directory. Archives it cannot unpack this way (encrypted entries, stored
// entries with data descriptors, local headers that disagree with the directory) are
// reported so the caller unpacks them after the download instead.
//
// Use: start run() on a thread of its own, feed the GrowingArchive from the download,
// call its finish() when the download ends, wait for run(), read the central
// directory of the complete file and call finish(directory). Fallback means: unpack
// the complete archive with unpack_archive(), which decides the result.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.hpp"
#include "unpack/growing_archive.hpp"
#include "unpack/unpack_options.hpp"
#include "zip/reader.hpp"

namespace orv::install {

class StreamingUnpack {
public:
    enum class Status {
        ReachedDirectory,  // every entry before the central directory is unpacked
        Unstreamable,      // an entry cannot be unpacked before the archive is complete
        Failed,            // an entry could not be written, or its data is corrupt
        NoRoom,            // the next entry would not fit in the room given to limit_room()
        Incomplete,        // the archive ended before its central directory
        Interrupted,       // the archive was abandoned
        Cancelled,
    };

    // What finish() concludes.
    struct Check {
        enum class Verdict {
            Complete,  // the unpacked files are the archive's
            Failed,    // message: the player's text (a corrupt archive naming the entry)
            Fallback,  // unpack the complete archive again; reason says why
        };
        Verdict verdict = Verdict::Complete;
        std::string message;
        FailureKind kind = FailureKind::Archive;  // Failed: of what kind
    };

    // One entry as its local header and its data gave it.
    struct StreamedEntry {
        ZipEntry entry;  // local_header_offset, name, method, flags, sizes and CRC-32
        bool written = false;  // a file entry unpacked to disk
    };

    StreamingUnpack(const GrowingArchive& archive, std::filesystem::path dest, UnpackOptions options = {});
    StreamingUnpack(const StreamingUnpack&) = delete;
    StreamingUnpack& operator=(const StreamingUnpack&) = delete;

    // Entries are written only while their sizes together stay within `bytes`: the one
    // that would pass it stops the run (NoRoom) before any byte of it is written. An
    // entry whose size only its data descriptor tells is stopped once it passes.
    // Without a call there is no limit.
    void limit_room(std::uint64_t bytes) { room_ = bytes; }

    // Reads and unpacks until the central directory starts or something stops it;
    // blocks while it waits for bytes. Call once.
    Status run();
    // Why run() stopped early (for Unstreamable, Failed and Incomplete), in English.
    const std::string& reason() const { return reason_; }
    const std::vector<StreamedEntry>& entries() const { return entries_; }

    // After run() and once the archive is complete: every unpacked entry must match its
    // central-directory record (name, method, sizes, CRC-32), and every record its
    // entry; file modes from the directory are applied here.
    Check finish(const std::vector<ZipEntry>& directory);

private:
    struct Scan;
    Status scan(Scan& scan);

    const GrowingArchive& archive_;
    std::filesystem::path dest_;
    UnpackOptions options_;
    Status status_ = Status::Incomplete;
    std::string reason_;
    std::vector<StreamedEntry> entries_;
    std::optional<std::uint64_t> room_;
};

}  // namespace orv::install
