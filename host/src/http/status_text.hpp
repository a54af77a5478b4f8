#pragma once
// Standard reason phrases of HTTP status codes.
#include <string>

namespace orv::http {

// The standard phrase for code ("Not Found" for 404), or "<unknown status code>".
std::string reason_phrase(long code);

}  // namespace orv::http
