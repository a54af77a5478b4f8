/*
 * Lets readers block until the bytes they need have arrived. The writing side changes the counters
 * under mutex_ and wakes all readers, and each waiting reader then tests the state again.
 */
#include "unpack/growing_archive.hpp"

#include <algorithm>
#include <chrono>

namespace orv::install {
namespace {

// How often a wait looks at the cancel switch, which does not wake it.
constexpr std::chrono::milliseconds kCancelPoll{50};

}  // namespace

GrowingArchive::GrowingArchive(const ArchiveSource& bytes, const CancelToken* cancel) : bytes_(bytes), cancel_(cancel) {}

void GrowingArchive::grew_to(std::uint64_t available) {
    {
        std::lock_guard lock(mutex_);
        available_ = std::max(available_, available);
    }
    changed_.notify_all();
}

void GrowingArchive::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void GrowingArchive::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

std::uint64_t GrowingArchive::size() const {
    std::lock_guard lock(mutex_);
    return available_;
}

bool GrowingArchive::wait_until_available(std::uint64_t end) const {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Tested before the byte count, so even bytes already in place are refused after
        // abandon().
        if (abandoned_) throw ArchiveInterrupted{false};
        if (is_cancelled(cancel_)) throw ArchiveInterrupted{true};
        if (available_ >= end) return true;
        if (finished_) return false;
        changed_.wait_for(lock, kCancelPoll);
    }
}

std::size_t GrowingArchive::read_at(std::uint64_t offset, void* out, std::size_t n) const {
    // An end past the 64-bit range is capped at its maximum instead of wrapping to a small number
    // that would seem available.
    const std::uint64_t end = offset > UINT64_MAX - n ? UINT64_MAX : offset + n;
    wait_until_available(end);
    const std::uint64_t available = size();
    if (offset >= available) return 0;
    // In a complete archive of 100 bytes, asking for 20 at offset 90 reads 10.
    return bytes_.read_at(offset, out, static_cast<std::size_t>(std::min<std::uint64_t>(n, available - offset)));
}

}  // namespace orv::install
