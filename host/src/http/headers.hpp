#pragma once
// Reading an answer's head from its header lines, as a client hands them over one line
// at a time. Every status line starts a new head, so after a redirect or an interim
// answer the fields describe the next answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "http/http_client.hpp"

namespace orv::http {

class HeadReader {
public:
    // Takes one line, line end included; true when it is the blank line that ends a head.
    bool take(const char* data, std::size_t size);
    // Whether the head names a Location (a redirect for the client to follow).
    bool has_location() const { return has_location_; }
    // The fields read so far; the status and the address are the client's to fill in.
    const ResponseHead& head() const { return head_; }

private:
    ResponseHead head_;
    bool has_location_ = false;
};

// A decimal number that fills the whole text.
std::optional<std::uint64_t> parse_number(std::string_view text);

// A Content-Range value; fields that are not there, or not numbers, are left out.
ContentRange parse_content_range(std::string_view value);

}  // namespace orv::http
