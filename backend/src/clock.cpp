/*
 * Reads the wall clock and converts between epoch seconds and UTC text. Both now functions go
 * through now_milliseconds(), so the test shift moves them together. Parsing checks the text's
 * shape first, then the field ranges, and last whether the date exists in the calendar.
 */
#include "clock.hpp"

#include <cctype>
#include <chrono>
#include <ctime>

#include "test_hooks.hpp"

namespace orv::backend {

std::int64_t now_milliseconds() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() + test_hooks::clock_shift_ms();
}

// Integer division drops the part of a second: 1999 ms gives 1.
std::int64_t now_seconds() { return now_milliseconds() / 1000; }

std::string iso_time(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // gmtime_r fills the caller's struct, so serving threads share no static buffer.
    gmtime_r(&t, &utc);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return out;
}

std::optional<std::int64_t> parse_iso_time(const std::string& text) {
    // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then the zone.
    static constexpr const char* kShape = "dddd-dd-ddTdd:dd:dd";
    std::size_t length = std::char_traits<char>::length(kShape);
    // At least one character must follow the 19 of the shape, so text[at] below is in range.
    if (text.size() < length + 1) return std::nullopt;
    for (std::size_t i = 0; i < length; ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    std::size_t at = length;
    if (text[at] == '.') {
        std::size_t first = ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        // Refuses a dot with no digits after it and fractions longer than nine digits.
        if (at == first || at - first > 9) return std::nullopt;
    }
    std::string zone = text.substr(at);
    if (zone != "Z" && zone != "+00:00") return std::nullopt;

    // stoi cannot throw here, because the shape check has already proved these positions to be
    // digits.
    auto number = [&text](std::size_t from, std::size_t digits) { return std::stoi(text.substr(from, digits)); };
    std::tm utc{};
    utc.tm_year = number(0, 4) - 1900;
    utc.tm_mon = number(5, 2) - 1;
    utc.tm_mday = number(8, 2);
    utc.tm_hour = number(11, 2);
    utc.tm_min = number(14, 2);
    utc.tm_sec = number(17, 2);
    // Month "00" gives -1 and passes this line, but timegm turns it into December (11), so the
    // comparison below refuses it.
    if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_hour > 23 || utc.tm_min > 59 || utc.tm_sec > 59) return std::nullopt;
    // timegm normalises its argument in place, so the copy keeps what was written: 2026-02-30
    // becomes 2 March, and 2 differs from 30.
    std::tm given = utc;
    std::time_t seconds = timegm(&utc);
    // timegm moves days past a month's end into the next month: such a date is refused.
    if (utc.tm_mday != given.tm_mday || utc.tm_mon != given.tm_mon) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

}  // namespace orv::backend
