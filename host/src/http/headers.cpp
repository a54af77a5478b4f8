/*
 * Collects the fields of an answer's head line by line and parses the numeric ones. Each line
 * passed to the reader either resets the state, ends the head or may fill one field. Numbers that
 * do not parse become unset optionals rather than errors, so a malformed length looks the same as
 * a missing one.
 */
#include "http/headers.hpp"

#include <charconv>
#include <string>

namespace orv::http {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the line starts with `prefix` (lower case), ignoring ASCII case.
bool starts_with_nocase(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(line[i]) != prefix[i]) return false;
    return true;
}

// The value of a field line whose name (with its ':') is `name`, trimmed.
std::string field_value(std::string_view line, std::string_view name) {
    std::string_view value = line.substr(name.size());
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(value.substr(first, last - first + 1));
}

}  // namespace

bool HeadReader::take(const char* data, std::size_t size) {
    const std::string_view line(data, size);
    if (starts_with_nocase(line, "http/")) {
        *this = {};
        return false;
    }
    // The collected fields stay readable after the blank line; only the next status line clears
    // them.
    if (line == "\r\n" || line == "\n") return true;
    // The colon in each prefix makes the whole name match, so "etag-x:" is not taken for "etag:".
    // A repeated field overwrites the earlier value.
    if (starts_with_nocase(line, "location:")) has_location_ = true;
    else if (starts_with_nocase(line, "etag:")) head_.etag = field_value(line, "etag:");
    else if (starts_with_nocase(line, "last-modified:")) head_.last_modified = field_value(line, "last-modified:");
    else if (starts_with_nocase(line, "content-range:"))
        head_.content_range = parse_content_range(field_value(line, "content-range:"));
    else if (starts_with_nocase(line, "content-length:"))
        head_.content_length = parse_number(field_value(line, "content-length:"));
    else if (starts_with_nocase(line, "content-type:")) head_.content_type = field_value(line, "content-type:");
    return false;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first non-digit, so "12a" fails the end check; a value over 64 bits
    // fails through ec.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

ContentRange parse_content_range(std::string_view value) {
    ContentRange range;
    if (!value.starts_with("bytes ")) return range;
    const std::string_view rest = value.substr(6);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return range;
    range.complete = parse_number(rest.substr(slash + 1));
    const std::string_view span = rest.substr(0, slash);
    const auto dash = span.find('-');
    range.first = parse_number(span.substr(0, dash));
    if (dash != std::string_view::npos) range.last = parse_number(span.substr(dash + 1));
    return range;
}

}  // namespace orv::http
