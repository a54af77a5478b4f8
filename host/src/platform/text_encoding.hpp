#pragma once
// Character sets the operating system knows, converted to UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// Converts `bytes` from the character set named `charset` (an IANA name such as
// "windows-1251" or "koi8-r", any case) to UTF-8. A byte sequence that is invalid in
// that set becomes U+FFFD and the conversion goes on after its first byte, so the
// result is always valid UTF-8. Nothing when the system does not know the name.
std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace orv::platform
