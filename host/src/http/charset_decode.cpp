/*
 * Picks the charset parameter out of a Content-Type value and converts body bytes to UTF-8. The
 * two steps are separate calls joined only by the charset string, so an empty one goes straight to
 * the UTF-8 attempt.
 */
#include "http/charset_decode.hpp"

#include <algorithm>
#include <cctype>

#include "platform/text_encoding.hpp"

namespace orv::http {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // Taking unsigned char matters: tolower is undefined for negative values other than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string charset_of(std::string_view contentType) {
    size_t pos = 0;
    while ((pos = contentType.find(';', pos)) != std::string_view::npos) {
        ++pos;
        size_t end = contentType.find(';', pos);
        std::string_view param = trim(contentType.substr(pos, end == std::string_view::npos ? end : end - pos));
        size_t eq = param.find('=');
        // For "text/html; Charset = \"UTF-8\"" the trimmed name matches in any case, and the value
        // comes out as UTF-8 without quotes.
        if (eq != std::string_view::npos && lower(trim(param.substr(0, eq))) == "charset") {
            std::string_view value = trim(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return {};
}

std::string decode_to_utf8(std::string_view body, std::string_view charset) {
    if (!charset.empty())
        if (auto text = platform::convert_to_utf8(body, lower(charset))) return *text;
    // Also reached when the conversion from the named charset yields nothing.
    if (auto text = platform::convert_to_utf8(body, "utf-8")) return *text;
    return std::string(body);
}

}  // namespace orv::http
