#include "http/headers.hpp"

#include <charconv>
#include <cstring>

namespace orv::install {

bool starts_with_nocase(const char* data, std::size_t size, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (size < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(data[i]) != lower(prefix[i])) return false;
    }
    return true;
}

std::string header_value(const char* data, std::size_t size, const char* name) {
    std::string value(data + std::strlen(name), size - std::strlen(name));
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

bool is_blank_header_line(const char* data, std::size_t size) {
    return (size == 2 && data[0] == '\r' && data[1] == '\n') || (size == 1 && data[0] == '\n');
}

bool AnswerHead::take(const char* data, std::size_t size) {
    if (starts_with_nocase(data, size, "HTTP/")) {
        *this = {};
        return false;
    }
    if (starts_with_nocase(data, size, "location:")) location_seen = true;
    if (starts_with_nocase(data, size, "etag:")) etag = header_value(data, size, "etag:");
    if (starts_with_nocase(data, size, "last-modified:")) last_modified = header_value(data, size, "last-modified:");
    if (starts_with_nocase(data, size, "content-range:")) content_range = header_value(data, size, "content-range:");
    return is_blank_header_line(data, size);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

ContentRange parse_content_range(const std::string& value) {
    ContentRange range;
    if (value.rfind("bytes ", 0) != 0) return range;
    const std::string_view rest = std::string_view(value).substr(6);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return range;
    range.complete = parse_number(rest.substr(slash + 1));
    const std::string_view span = rest.substr(0, slash);
    const auto dash = span.find('-');
    range.first = parse_number(span.substr(0, dash));
    if (dash != std::string_view::npos) range.last = parse_number(span.substr(dash + 1));
    return range;
}

}  // namespace orv::install
