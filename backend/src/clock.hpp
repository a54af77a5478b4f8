#pragma once
// Wall-clock time as the service stores it: whole seconds (or milliseconds) since the
// Unix epoch. Instances that share one database should keep their clocks in step (NTP).
#include <cstdint>
#include <optional>
#include <string>

namespace orv::backend {

std::int64_t now_milliseconds();
std::int64_t now_seconds();
// "2026-12-15T12:00:00Z": the form the page's date parser reads.
std::string iso_time(std::int64_t seconds);
// The seconds of a UTC time written "2026-12-15T12:00:00Z", with or without a fraction
// of a second (".123", dropped) and with "Z" or "+00:00"; nullopt for anything else.
std::optional<std::int64_t> parse_iso_time(const std::string& text);

}  // namespace orv::backend
