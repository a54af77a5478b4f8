#pragma once
// Moments as the page and the files write them: ISO 8601 UTC texts to the second,
// "2027-01-04T16:42:19Z", over seconds since 1970.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::progress {

std::string iso_utc(std::int64_t seconds);
// Nothing for a text not of exactly that form.
std::optional<std::int64_t> parse_iso_utc(std::string_view text);
// This computer's clock, seconds since 1970.
std::int64_t wall_clock_now();

}  // namespace orv::progress
