#pragma once
// An archive that is still arriving: the download writes its bytes in order and says
// how far it got; readers wait for the bytes they ask for. Reads at an offset keep no
// shared position, so several readers may wait at once.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/cancel_token.hpp"
#include "zip/archive_source.hpp"

namespace orv::install {

// Thrown by a read that can no longer be answered: the bytes so far were abandoned
// (the download starts over or failed), or the unpacking was cancelled.
struct ArchiveInterrupted {
    bool cancelled = false;
};

class GrowingArchive : public ArchiveSource {
public:
    // `bytes` reads what has arrived (the partial file, or memory); a cancel of
    // `cancel`, when given, also ends every wait.
    explicit GrowingArchive(const ArchiveSource& bytes, const CancelToken* cancel = nullptr);

    // The download's side. The first `available` bytes are in place (a smaller count
    // than before is ignored).
    void grew_to(std::uint64_t available);
    // Nothing more comes: what is in place is the whole archive.
    void finish();
    // The bytes so far no longer count; every read and wait throws ArchiveInterrupted.
    void abandon();

    // The reader's side. The bytes in place so far.
    std::uint64_t size() const override;
    // Waits until [offset, offset + n) is in place or the archive is complete, then
    // reads; short only at the end of a complete archive.
    std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) const override;
    // Waits until the first `end` bytes are in place: true, or false when the archive
    // completed shorter.
    bool wait_until_available(std::uint64_t end) const;

private:
    const ArchiveSource& bytes_;
    const CancelToken* cancel_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t available_ = 0;
    bool finished_ = false;
    bool abandoned_ = false;
};

}  // namespace orv::install
