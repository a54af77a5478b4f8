#pragma once
// Streams a game archive over HTTP(S) into its partial file, reporting after every
// read. A dropped or stalled transfer is retried after the options' backoff; a retry,
// and a later run of the same game and URL, asks only for the missing bytes (Range
// with If-Range) and starts over whenever the server sends the whole archive.
#include <cstdint>
#include <string>

#include "base/outcome.hpp"
#include "download/download_options.hpp"
#include "download/partial_archive.hpp"

namespace orv::install {

// The percent shown while downloading: downloaded*100/total capped at 99, or 50 when
// the size is unknown (total 0).
int download_percent(std::uint64_t downloaded, std::uint64_t total);

// Told how the partial file fills, on the downloading thread.
class DownloadProgress {
public:
    virtual ~DownloadProgress() = default;
    // A body is about to be written after the file's first `kept` bytes (0: the file
    // was emptied and starts over); `total` is the archive's size, 0 when unknown.
    virtual void body_starts(std::uint64_t kept, std::uint64_t total) = 0;
    // The file's first `size` bytes of `total` (0: unknown) are written.
    virtual void file_grew(std::uint64_t size, std::uint64_t total) = 0;
};

// Downloads url into archive, resuming the bytes it already holds for that URL when the
// server confirms they are of the same version. Succeeds once the archive is complete
// and closed; fails with the player's text (messages::kInstallCancelled when
// cancelled). The partial file is kept for a later resume, except after a failed
// write, which deletes it; a failure before any answer leaves no file behind when
// there was none.
Outcome<> download_archive(const std::string& url, PartialArchive& archive, const DownloadOptions& options,
                           DownloadProgress& progress);

}  // namespace orv::install
