#pragma once
// What a download may be told besides its address: time limits, the retry schedule,
// where free space is read from, the cancel switch and the shared rate limit. The
// launcher uses the defaults; tests shorten the waits and fake the free space.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/cancel_token.hpp"
#include "base/free_space.hpp"
#include "download/rate_limit.hpp"
#include "platform/platform.hpp"

namespace orv::install {

struct DownloadOptions {
    // Bounds the wait for the response and, separately, every wait for body data: a
    // transfer that sends nothing for this long has stalled.
    std::chrono::seconds wait{600};
    long max_redirects = 10;
    // Waits before each retry of a dropped or stalled download; one retry per entry.
    std::vector<std::chrono::milliseconds> retry_backoff{std::chrono::seconds(1), std::chrono::seconds(2),
                                                         std::chrono::seconds(4), std::chrono::seconds(8),
                                                         std::chrono::seconds(16)};
    FreeSpaceSource free_space = platform::free_space;
    // The run's cancel switch; none means the download cannot be cancelled.
    CancelToken* cancel = nullptr;
    // The limit shared by all downloads; none: as fast as the line allows.
    RateLimit* rate_limit = nullptr;
    // The moment by which every byte-range request (range_fetch.hpp) has to be over,
    // however steadily the server goes on sending: `wait` alone lets a server that
    // sends a byte now and then hold the request for ever. None: no such moment. The
    // whole-archive download does not look at it.
    std::optional<std::chrono::steady_clock::time_point> ranges_deadline;
};

// Room kept free beside a download, so the download never fills the disk to the brim.
inline constexpr std::uint64_t kDownloadSpaceMargin = 100ull << 20;

}  // namespace orv::install
