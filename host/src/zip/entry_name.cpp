#include "zip/entry_name.hpp"

#include <optional>

#include "platform/text_encoding.hpp"
#include "utf8_text.hpp"
#include "zip/crc32.hpp"
#include "zip/format.hpp"

namespace orv::install {
namespace {

using namespace zip_format;

constexpr std::uint16_t kUnicodePathField = 0x7075;

// The UTF-8 name of a Unicode Path field (version 1) made for `stored`; nothing when
// there is none, or it was made for other bytes (a tool renamed the entry afterwards).
std::optional<std::string> unicode_path(std::string_view stored, const std::uint8_t* extra, std::size_t length) {
    std::size_t pos = 0;
    while (pos + 4 <= length) {
        const std::uint16_t id = le16(extra + pos);
        const std::uint16_t size = le16(extra + pos + 2);
        if (pos + 4 + size > length) break;
        const std::uint8_t* field = extra + pos + 4;
        if (id == kUnicodePathField && size >= 5 && field[0] == 1) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.data());
            if (le32(field + 1) != crc32_update(0, bytes, stored.size())) return std::nullopt;
            std::string name(reinterpret_cast<const char*>(field + 5), size - 5);
            if (!name.empty() && is_utf8(name)) return name;
            return std::nullopt;
        }
        pos += 4 + size;
    }
    return std::nullopt;
}

}  // namespace

std::string entry_name_text(std::string_view stored, const std::uint8_t* extra, std::size_t extra_length) {
    if (auto name = unicode_path(stored, extra, extra_length)) return std::move(*name);
    std::string text(stored);
    if (is_utf8(text)) return text;
    if (auto decoded = platform::convert_to_utf8(stored, "cp866")) return std::move(*decoded);
    return valid_utf8(text);
}

}  // namespace orv::install
