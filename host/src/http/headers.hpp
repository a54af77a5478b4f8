#pragma once
// Reading the header lines of an HTTP answer as the client hands them over: a line's
// name and value, and the Content-Range of a partial answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::install {

// Whether the line starts with `prefix`, ignoring ASCII case.
bool starts_with_nocase(const char* data, std::size_t size, const char* prefix);

// The value of a header line that starts with `name` (which ends with ':'), trimmed.
std::string header_value(const char* data, std::size_t size, const char* name);

// Whether the line is the blank one that ends a header block.
bool is_blank_header_line(const char* data, std::size_t size);

// A decimal number that fills the whole text.
std::optional<std::uint64_t> parse_number(std::string_view text);

// The fields of an answer's head that downloads look at; every status line starts
// them over, so after a redirect or an interim answer they describe the next answer.
struct AnswerHead {
    bool location_seen = false;
    std::string etag;
    std::string last_modified;
    std::string content_range;
    // Takes one header line; true when it is the blank line that ends a head.
    bool take(const char* data, std::size_t size);
};

// Content-Range of a 206 ("bytes first-last/complete") or a 416 ("bytes */complete").
struct ContentRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> complete;
};
ContentRange parse_content_range(const std::string& value);

}  // namespace orv::install
