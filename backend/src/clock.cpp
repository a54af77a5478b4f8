#include "clock.hpp"

#include <ctime>

namespace orv::backend {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string iso_time(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return out;
}

}  // namespace orv::backend
