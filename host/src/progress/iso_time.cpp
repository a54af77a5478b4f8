/*
 * Converts between seconds since 1970 and UTC texts using the calendar alone, with no time zone or
 * locale involved. Also reads the system clock in the same unit.
 */
#include "progress/iso_time.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace orv::progress {

std::string iso_utc(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<std::int64_t> parse_iso_utc(std::string_view text) {
    if (text.size() != 20) return std::nullopt;
    int year, month, day, hour, minute, second;
    char tail = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second,
                    &tail) != 7 || tail != 'Z')
        return std::nullopt;
    // Second 60 is let through for leap seconds and comes out as the first second of the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Catches days the month doesn't have, such as 30 February, which pass the range check above.
    if (!date.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // "1970-01-02T00:01:05Z" is 1 * 86400 + 0 + 60 + 5 = 86465.
    return static_cast<std::int64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
}

std::int64_t wall_clock_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace orv::progress
