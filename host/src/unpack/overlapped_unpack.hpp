#pragma once
// Unpacks a game while its archive downloads: told how the partial file fills, it
// runs a StreamingUnpack over it on a thread of its own. Once the download is
// complete, conclude() checks what was unpacked against the central directory.
//
// Only a download that runs from its first byte to its last without starting over is
// unpacked this way. When the file is emptied and starts again (the server sent the
// whole archive after a retry, or a newer version), what was streamed so far is
// abandoned and the complete archive is unpacked after the download, which writes
// every entry anew: files of the abandoned bytes are never taken for the install.
//
// Nothing is written that the install disk has no room for. When the archive's
// central directory can be read ahead of its bytes (the DirectoryProbe: from the
// archive's end, on the server), the room for all of it is checked before the first
// byte, and a shortfall ends the download with the one free-space error. Otherwise each
// entry is measured from its local header before it is written: the first that does
// not fit stops the stream, and the unpacking after the download checks the whole
// archive again and gives that error.
//
// An archive with an entry that cannot be unpacked (encrypted, an unknown method) is
// refused before the first byte when the directory is read ahead. Otherwise a folder
// that already holds files is not unpacked into while the archive arrives: the
// unpacking after the download checks every entry before it writes.
//
// Until the download is whole, the unpacking stops when its object goes (or at stop())
// and removes the install folder when the stream made it: a run that did not get the
// whole archive leaves no half-unpacked game behind.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/cancel_token.hpp"
#include "base/free_space.hpp"
#include "base/outcome.hpp"
#include "unpack/growing_archive.hpp"
#include "unpack/streaming_unpack.hpp"
#include "zip/archive_source.hpp"

namespace orv::install {

// The central directory of the archive of `archive_size` bytes, read before its bytes
// arrive; nothing when it cannot be.
using DirectoryProbe = std::function<std::optional<std::vector<ZipEntry>>(std::uint64_t archive_size)>;

class OverlappedUnpack {
public:
    OverlappedUnpack(std::filesystem::path archive_file, std::filesystem::path dest, FreeSpaceSource free_space,
                     const CancelToken* cancel, DirectoryProbe probe = {});
    ~OverlappedUnpack();
    OverlappedUnpack(const OverlappedUnpack&) = delete;
    OverlappedUnpack& operator=(const OverlappedUnpack&) = delete;

    // The download's side. A body is about to be written after the file's first `kept`
    // bytes (0: the file starts over); `total` is the archive's size, 0 when unknown.
    // Fails with the free-space error when the directory, read ahead, shows that the
    // archive's files do not fit on the install disk.
    Outcome<> body_starts(std::uint64_t kept, std::uint64_t total);
    // The file's first `size` bytes are written.
    void file_grew(std::uint64_t size);

    // The download ended without the whole archive: stops the unpacking and removes
    // the install folder when the stream made it (an existing one keeps what was
    // written, as after a failed unpacking). Closes the archive file.
    void stop();
    // The download is whole: from here on a failure keeps what was unpacked, as after a
    // failed unpacking.
    void download_finished() { created_root_.reset(); }
    // The download is complete and the archive's directory is read: whether the
    // streamed files are the archive's (Complete), the archive must be unpacked again
    // after all (Fallback: also when nothing was streamed), or it is corrupt (Failed).
    // The archive file is closed.
    StreamingUnpack::Check conclude(const std::vector<ZipEntry>& directory);

private:
    void end_stream(bool complete);
    void release();
    void start_when_zip();

    std::filesystem::path archive_file_;
    std::filesystem::path dest_;
    FreeSpaceSource free_space_;
    const CancelToken* cancel_;
    DirectoryProbe probe_;
    std::optional<std::uint64_t> room_;  // for the stream's entries; none: checked ahead
    bool declined_ = false;  // this download is not streamed (any more)
    std::uint64_t known_ = 0;
    std::unique_ptr<FileArchiveSource> file_;
    std::unique_ptr<GrowingArchive> growing_;
    std::unique_ptr<StreamingUnpack> stream_;
    std::thread thread_;
    std::exception_ptr thrown_;
    std::optional<std::filesystem::path> created_root_;  // the first folder the stream made
};

}  // namespace orv::install
