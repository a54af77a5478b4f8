/*
 * Turns a body in a named charset into UTF-8 with iconv. charset_of takes the name from a content
 * type value; decode_to_utf8 opens a converter for that name and has convert run the body through
 * it, replacing undecodable bytes instead of failing.
 */
#include "charset_decode.hpp"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace orv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Converts with iconv; an invalid or incomplete sequence becomes U+FFFD and the
// conversion goes on after its first byte.
std::string convert(iconv_t cd, std::string_view body) {
    std::string out;
    out.reserve(body.size() + body.size() / 2);
    char buffer[4096];
    char* in = const_cast<char*>(body.data());
    size_t inLeft = body.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (r == static_cast<size_t>(-1)) {
            // The output buffer is full, but iconv has already advanced in and inLeft, so the next
            // round resumes there with the buffer emptied.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: skip one byte.
            out.append(kReplacement);
            ++in;
            --inLeft;
            // Returns the converter to its initial shift state, so the bytes after the skipped one
            // are not read in a state left by the broken sequence.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // Null input with a real output buffer flushes whatever the converter still holds back at the
    // end of the body.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    return out;
}

}  // namespace

std::string charset_of(std::string_view contentType) {
    size_t pos = 0;
    while ((pos = contentType.find(';', pos)) != std::string_view::npos) {
        ++pos;
        size_t end = contentType.find(';', pos);
        // When no further semicolon follows, npos as the length takes the rest: text/html;
        // charset="UTF-8" yields UTF-8, unquoted and with its case kept.
        std::string_view param = trim(contentType.substr(pos, end == std::string_view::npos ? end : end - pos));
        size_t eq = param.find('=');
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
    std::string from = charset.empty() ? "utf-8" : lower(charset);
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    // A name iconv does not know falls back to UTF-8 to UTF-8, which still replaces invalid bytes.
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(body);
    std::string out = convert(cd, body);
    iconv_close(cd);
    return out;
}

}  // namespace orv
