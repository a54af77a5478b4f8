#pragma once
// Turns a reply body into UTF-8 text according to the charset its Content-Type names.
#include <string>
#include <string_view>

namespace orv::http {

// The charset parameter of a Content-Type value ("text/plain; charset=windows-1251"),
// unquoted; empty when there is none.
std::string charset_of(std::string_view contentType);

// Decodes `body` from `charset` (UTF-8 when empty or unknown) into UTF-8. Bytes that
// are invalid in the charset become U+FFFD, so the result is always valid UTF-8.
std::string decode_to_utf8(std::string_view body, std::string_view charset);

}  // namespace orv::http
