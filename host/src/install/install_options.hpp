#pragma once
// What an install run may be told besides its arguments: time limits, the retry
// schedule, where free space is read from and the cancel switch. The launcher uses
// the defaults; tests shorten the waits and fake the free space.
#include <chrono>
#include <vector>

#include "base/cancel_token.hpp"
#include "unpack/space_needed.hpp"
#include "platform/platform.hpp"

namespace orv::install {

struct InstallOptions {
    // Bounds the wait for the response and, separately, every wait for body data: a
    // transfer that sends nothing for this long has stalled.
    std::chrono::seconds wait{600};
    long max_redirects = 10;
    // Waits before each retry of a dropped or stalled download; one retry per entry.
    std::vector<std::chrono::milliseconds> retry_backoff{std::chrono::seconds(1), std::chrono::seconds(2),
                                                         std::chrono::seconds(4), std::chrono::seconds(8),
                                                         std::chrono::seconds(16)};
    FreeSpaceSource free_space = platform::free_space;
    // The run's cancel switch; none means the run cannot be cancelled.
    CancelToken* cancel = nullptr;
};

}  // namespace orv::install
