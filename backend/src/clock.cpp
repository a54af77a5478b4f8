/*
 * Both readings come from one shifted millisecond clock, so a test's shift moves seconds too; the
 * formatter works in UTC.
 */
#include "clock.hpp"

#include <chrono>
#include <ctime>

#include "test_hooks.hpp"

namespace orv::backend {

std::int64_t now_milliseconds() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() + test_hooks::clock_shift_ms();
}

// The division drops the fraction: 1999 ms is second 1.
std::int64_t now_seconds() { return now_milliseconds() / 1000; }

std::string iso_time(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // gmtime_r() fills a local struct, so threads share no buffer.
    gmtime_r(&t, &utc);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return out;
}

}  // namespace orv::backend
