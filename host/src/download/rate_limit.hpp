#pragma once
// One limit on the bytes per second of every download together: a token bucket that
// downloads draw from as their data arrives. A download that runs short waits in
// its read callback, so the connection's own flow control slows the sender. The
// limit may change at any time and takes effect within a fraction of a second.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/cancel_token.hpp"

namespace orv::install {

class RateLimit {
public:
    // 0: no limit.
    void set(std::uint64_t bytes_per_second);
    std::uint64_t get() const;

    // Accounts for `size` bytes just received and waits until they fit the limit;
    // returns early (false) when `cancel` is raised meanwhile.
    bool take(std::size_t size, const CancelToken* cancel = nullptr);

    // What the bucket may hold: one read block, so a long pause never turns into a burst.
    static constexpr std::uint64_t kBurst = 64 * 1024;

private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex_;
    std::uint64_t rate_ = 0;
    double tokens_ = kBurst;  // may go negative: bytes owed
    Clock::time_point filled_ = Clock::now();
};

}  // namespace orv::install
