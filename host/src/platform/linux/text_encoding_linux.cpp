// Character set conversion on Linux, through the C library's iconv.
#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/text_encoding.hpp"

namespace orv::platform {
namespace {

// Turns text in a named character set into UTF-8 through iconv. convert_to_utf8() opens a
// descriptor for the named set, lets convert() run the whole input through it in pieces of up to
// 4096 output bytes, and closes it again.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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
            // A full buffer is no fault: iconv has already moved `in` and `inLeft` past what it
            // converted, so the next round goes on from there.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: skip one byte.
            out.append(kReplacement);
            ++in;
            --inLeft;
            // Back to the initial shift state, so the bytes after the skipped one are read afresh.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // With no input, iconv writes out whatever a stateful set still holds back.
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    return out;
}

}  // namespace

std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset) {
    const std::string from(charset);
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out = convert(cd, bytes);
    iconv_close(cd);
    return out;
}

}  // namespace orv::platform
