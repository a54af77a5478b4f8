#pragma once
// One limit on the bytes per second of every download together: a token bucket that
// downloads draw from as their data arrives. A download that runs short waits in
// its read callback, so the connection's own flow control slows the sender. The
// limit may change at any time and takes effect within a fraction of a second.
#include <algorithm>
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

    // What the bucket may hold under a limit: an eighth of a second's bytes, at least
    // one read block. Small enough that a pause never turns into a long burst, large
    // enough that the waits' overshoot is made up and few waits are needed.
    static std::uint64_t burst(std::uint64_t bytes_per_second) {
        return std::max<std::uint64_t>(kReadBlock, bytes_per_second / 8);
    }
    static constexpr std::uint64_t kReadBlock = 64 * 1024;

    // The debt a download may run up before it waits: a fiftieth of a second's bytes.
    // The wait then pays off the whole debt at once. Waiting off each read's few KiB
    // alone would wake the thread about a thousand times a second at 16 MiB/s, and
    // every wake meets only the few KiB that arrived meanwhile; longer waits let each
    // read take a whole block.
    static std::uint64_t slack(std::uint64_t bytes_per_second) { return bytes_per_second / 50; }

private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex_;
    std::uint64_t rate_ = 0;
    double tokens_ = kReadBlock;  // may go negative: bytes owed
    Clock::time_point filled_ = Clock::now();
};

}  // namespace orv::install
