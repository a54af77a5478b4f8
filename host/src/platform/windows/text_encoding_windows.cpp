// Character set conversion on Windows: the charset's code page through
// MultiByteToWideChar, then UTF-16 to UTF-8. Windows has no call that maps an IANA
// charset name to a code page (short of the MLang COM object), hence the table.
#include <array>
#include <string>

#include "platform/text_encoding.hpp"
#include "platform/windows/win32.hpp"

namespace orv::platform {
namespace {

struct Charset {
    std::string_view name;
    UINT codePage;
};

constexpr UINT kUtf16Le = 1200;
constexpr UINT kUtf16Be = 1201;

constexpr std::array<Charset, 44> kCharsets = {{
    {"utf-8", CP_UTF8}, {"utf8", CP_UTF8}, {"us-ascii", 20127}, {"ascii", 20127},
    {"utf-16le", kUtf16Le}, {"utf-16be", kUtf16Be}, {"utf-16", kUtf16Le},
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},
    {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
    {"windows-1258", 1258}, {"cp1251", 1251}, {"cp1252", 1252}, {"cp866", 866}, {"ibm866", 866},
    {"koi8-r", 20866}, {"koi8-u", 21866},
    {"iso-8859-1", 28591}, {"latin1", 28591}, {"iso-8859-2", 28592}, {"iso-8859-3", 28593},
    {"iso-8859-4", 28594}, {"iso-8859-5", 28595}, {"iso-8859-6", 28596}, {"iso-8859-7", 28597},
    {"iso-8859-8", 28598}, {"iso-8859-9", 28599}, {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
    {"shift_jis", 932}, {"windows-31j", 932}, {"euc-jp", 20932}, {"gbk", 936}, {"gb2312", 936},
    {"gb18030", 54936}, {"big5", 950}, {"euc-kr", 51949}, {"ks_c_5601-1987", 949}, {"mac", 10000},
}};

std::optional<UINT> code_page_of(std::string_view name) {
    for (const Charset& c : kCharsets)
        if (c.name == name) return c.codePage;
    return std::nullopt;
}

// UTF-16 bytes; an odd last byte is invalid and becomes U+FFFD.
std::wstring utf16_units(std::string_view bytes, bool bigEndian) {
    std::wstring out;
    out.reserve(bytes.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        out += static_cast<wchar_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    }
    if (bytes.size() % 2) out += L'\uFFFD';
    return out;
}

}  // namespace

std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset) {
    const auto codePage = code_page_of(charset);
    if (!codePage) return std::nullopt;
    if (*codePage == kUtf16Le || *codePage == kUtf16Be)
        return win::narrow(utf16_units(bytes, *codePage == kUtf16Be));
    if (bytes.empty()) return std::string();
    if (!IsValidCodePage(*codePage)) return std::nullopt;
    // Without MB_ERR_INVALID_CHARS invalid sequences come out as U+FFFD (UTF-8) or
    // the code page's default character.
    const int size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(*codePage, 0, bytes.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(*codePage, 0, bytes.data(), size, wide.data(), n);
    return win::narrow(wide);
}

}  // namespace orv::platform
