#pragma once
// Wall-clock time as the service stores it: whole seconds (or milliseconds) since the
// Unix epoch. Instances that share one database should keep their clocks in step (NTP).
#include <cstdint>
#include <string>

namespace orv::backend {

std::int64_t now_milliseconds();
std::int64_t now_seconds();
// "2026-12-15T12:00:00Z": the form the page's date parser reads.
std::string iso_time(std::int64_t seconds);

}  // namespace orv::backend
