#pragma once
// Standard reason phrases of HTTP status codes.
#include <string>

namespace orv::install {

// The standard phrase for code ("Not Found" for 404), or "<unknown status code>".
std::string http_reason_phrase(long code);

}  // namespace orv::install
