/*
 * Parses HTTP/1.x requests step by step out of a buffer that the caller fills and the reader
 * consumes from the front. Each call ends in NeedMore (append bytes and call again), Done or
 * Failed, with the status to answer left in error_, 0 when the bytes do not look like a request.
 * read_head() must reach Done before read_body() is called, and read_body() must reach Done before
 * the next head, because parsing a head resets the body state. Bytes beyond the current request
 * stay in the buffer, which is what makes pipelining work.
 */
#include "game_api/request_reader.hpp"

#include <algorithm>

namespace orv {
namespace {

// ASCII only, so matching does not depend on the process locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A token character of HTTP (method and field names).
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The -1 for any other character is how callers find the end of the digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Whether a comma-separated field value lists `token`.
bool lists_token(std::string_view value, std::string_view token) {
    // "Keep-Alive, Close" is tried as "Keep-Alive", then as "Close" once trimmed. Without a comma,
    // substr takes the whole rest.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (equals_ignoring_case(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

// With repeated fields the first one wins; the name matches in any case.
std::optional<std::string> RequestHead::field(std::string_view name) const {
    for (const auto& [key, value] : fields) {
        if (equals_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

// An HTTP/1.0 connection always closes after its reply, whatever its Connection field says.
bool RequestHead::keep_alive() const {
    if (!http11) return false;
    const auto connection = field("Connection");
    return !connection || !lists_token(*connection, "close");
}

bool RequestHead::expects_continue() const {
    const auto expect = field("Expect");
    return http11 && expect && equals_ignoring_case(*expect, "100-continue");
}

RequestReader::Progress RequestReader::fail(unsigned status) {
    error_.status = status;
    return Progress::Failed;
}

// Nothing is parsed until the whole head is in the buffer. On NeedMore only leading blank lines
// have been removed, so the next call scans the head again from its start.
RequestReader::Progress RequestReader::read_head(std::string& buffer) {
    // Empty lines before a request line are tolerated, as HTTP asks.
    const std::size_t start = buffer.find_first_not_of("\r\n");
    if (start == std::string::npos) {
        buffer.clear();
        return Progress::NeedMore;
    }
    buffer.erase(0, start);

    const std::size_t lineEnd = buffer.find('\n');
    // find gives npos when there is no space, which makes this false. It decides whether an
    // overlong first line earns a 414 or, with status 0, no answer at all.
    const bool looksLikeRequest = buffer.find(' ') < std::min(lineEnd, kMaxRequestLine + 1);
    if (lineEnd == std::string::npos) {
        if (buffer.size() <= kMaxRequestLine) return Progress::NeedMore;
        return fail(looksLikeRequest ? 414 : 0);
    }
    if (lineEnd > kMaxRequestLine) return fail(looksLikeRequest ? 414 : 0);

    // The header section ends at the first empty line.
    std::size_t at = lineEnd + 1;
    // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" lineEnd is 15 and the first header starts at 16. The
    // line starting at 25 holds only "\r", so the head ends there and at becomes 27. The size
    // limit counts from lineEnd, leaving the request line to its own limit.
    for (;;) {
        const std::size_t next = buffer.find('\n', at);
        if (next == std::string::npos) {
            if (buffer.size() - lineEnd > kMaxHeadBytes) return fail(431);
            return Progress::NeedMore;
        }
        if (next + 1 - lineEnd > kMaxHeadBytes) return fail(431);
        const bool empty = next == at || (next == at + 1 && buffer[at] == '\r');
        at = next + 1;
        if (empty) break;
    }
    // The view points into the buffer, so parsing has to finish before the erase. The head is
    // removed even when parsing fails.
    const Progress parsed = parse_head(std::string_view(buffer).substr(0, at));
    buffer.erase(0, at);
    return parsed;
}

// Expects text to end with the empty line, so each search for '\n' below finds one. The resets
// come first so that nothing of the previous request's body progress carries over.
RequestReader::Progress RequestReader::parse_head(std::string_view text) {
    head_ = RequestHead{};
    remaining_ = 0;
    chunk_ = Chunk::Size;
    trailerBytes_ = 0;
    kept_ = 0;

    std::size_t lineEnd = text.find('\n');
    const std::string_view line = without_cr(text.substr(0, lineEnd));
    const std::size_t firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos) return fail(0);  // not a request line at all
    // Only the first two spaces split the line. In "GET /a b HTTP/1.1" the version becomes "b
    // HTTP/1.1", whose length is not 8, and the request gets 400.
    const std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) return fail(400);
    head_.method = std::string(line.substr(0, firstSpace));
    head_.target = std::string(line.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    const std::string_view version = line.substr(secondSpace + 1);
    if (!is_token(head_.method) || head_.target.empty() ||
        std::any_of(head_.target.begin(), head_.target.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; })) {
        return fail(400);
    }
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
        hex_digit(version[5]) < 0 || hex_digit(version[5]) > 9 || hex_digit(version[7]) < 0 ||
        hex_digit(version[7]) > 9) {
        return fail(400);
    }
    if (version[5] != '1') return fail(505);
    // Any minor version but 0 is treated as 1.1, so "HTTP/1.2" must also send Host and may keep
    // its connection.
    head_.http11 = version[7] != '0';

    for (std::size_t at = lineEnd + 1; at < text.size(); at = lineEnd + 1) {
        lineEnd = text.find('\n', at);
        const std::string_view field = without_cr(text.substr(at, lineEnd - at));
        if (field.empty()) break;
        // Folded continuation lines are obsolete and refused.
        if (field.front() == ' ' || field.front() == '\t') return fail(400);
        const std::size_t colon = field.find(':');
        // Testing everything before the colon as a token also refuses an empty name and a space
        // before the colon.
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return fail(400);
        const std::string_view value = trim(field.substr(colon + 1));
        // The explicit length 2 keeps the NUL in the search set; a plain literal would end before
        // it. The line's own '\r' is already gone, so one found here is stray.
        if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return fail(400);
        head_.fields.emplace_back(field.substr(0, colon), value);
    }

    // HTTP/1.1 requires exactly one Host; HTTP/1.0 clients may leave it out.
    std::size_t hosts = 0;
    std::optional<std::uint64_t> length;
    bool chunked = false;
    for (const auto& [name, value] : head_.fields) {
        if (equals_ignoring_case(name, "Host")) {
            ++hosts;
        } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
            // Only a lone "chunked" can be decoded here; "gzip, chunked" gets 501.
            if (!equals_ignoring_case(value, "chunked")) return fail(501);
            chunked = true;
        } else if (equals_ignoring_case(name, "Content-Length")) {
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return fail(400);
            }
            std::uint64_t n = 0;
            for (const char c : value) {
                const unsigned digit = static_cast<unsigned>(c - '0');
                // Tested before multiplying, since n would wrap silently. With n at
                // 1844674407370955161, a last digit of 5 gives exactly UINT64_MAX and passes,
                // while 6 lowers the bound to 1844674407370955160 and gives 413.
                if (n > (UINT64_MAX - digit) / 10) return fail(413);
                n = n * 10 + digit;
            }
            // Two lengths that disagree leave the end of the body ambiguous.
            if (length && *length != n) return fail(400);
            length = n;
        }
    }
    if (hosts > 1 || (head_.http11 && hosts == 0)) return fail(400);
    // Transfer-Encoding wins over Content-Length.
    if (chunked) {
        head_.body = RequestHead::Body::Chunked;
    } else if (length && *length > 0) {
        head_.body = RequestHead::Body::Length;
        head_.contentLength = *length;
        remaining_ = *length;
    }
    return Progress::Done;
}

// Takes what the buffer holds of the body and is called again until Done. A null keep drops the
// bytes, and the limit then does not apply.
RequestReader::Progress RequestReader::read_body(std::string& buffer, std::string* keep, std::size_t limit) {
    switch (head_.body) {
        case RequestHead::Body::None:
            return Progress::Done;
        case RequestHead::Body::Chunked:
            return read_chunked(buffer, keep, limit);
        case RequestHead::Body::Length:
            break;
    }
    if (keep && head_.contentLength > limit) return fail(413);
    // With 10 bytes remaining and 4 buffered, all 4 are taken and 6 are still awaited. With 15
    // buffered, 10 are taken and 5 stay for the next request.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer.size()));
    if (keep) keep->append(buffer, 0, n);
    buffer.erase(0, n);
    remaining_ -= n;
    return remaining_ == 0 ? Progress::Done : Progress::NeedMore;
}

// Runs Size, Data, DataEnd and back to Size for each chunk; a size of 0 leads to Trailer and then
// Done. The state lives in members, so a call can stop at any byte and the next one resumes there.
// Each break leaves only the switch, and the loop goes on with the new state.
RequestReader::Progress RequestReader::read_chunked(std::string& buffer, std::string* keep, std::size_t limit) {
    constexpr std::size_t kMaxSizeLine = 1024;
    for (;;) {
        switch (chunk_) {
            case Chunk::Size: {
                const std::size_t lineEnd = buffer.find('\n');
                if (lineEnd == std::string::npos) {
                    return buffer.size() > kMaxSizeLine ? fail(400) : Progress::NeedMore;
                }
                const std::string_view line = without_cr(std::string_view(buffer).substr(0, lineEnd));
                std::size_t digits = 0;
                std::uint64_t size = 0;
                for (; digits < line.size() && hex_digit(line[digits]) >= 0; ++digits) {
                    // Sixteen hex digits fill 64 bits; a seventeenth is refused even when the
                    // leading ones are zeros.
                    if (digits == 16) return fail(413);  // does not fit 64 bits
                    size = size * 16 + static_cast<unsigned>(hex_digit(line[digits]));
                }
                // Chunk extensions after ";" are ignored.
                const std::string_view rest = trim(line.substr(digits));
                if (digits == 0 || (!rest.empty() && rest.front() != ';')) return fail(400);
                buffer.erase(0, lineEnd + 1);
                if (size == 0) {
                    chunk_ = Chunk::Trailer;
                    break;
                }
                // Checked from the announced size, before any of the chunk is stored. Earlier
                // chunks passed the same test, so kept_ stays within limit and the subtraction
                // cannot wrap as long as every call for a body passes the same keep and limit.
                // With a limit of 65536 and 65000 kept, a chunk of 536 passes and 537 gets 413.
                if (keep && size > limit - kept_) return fail(413);
                remaining_ = size;
                chunk_ = Chunk::Data;
                break;
            }
            case Chunk::Data: {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer.size()));
                if (keep) keep->append(buffer, 0, n);
                kept_ += n;
                buffer.erase(0, n);
                remaining_ -= n;
                if (remaining_ > 0) return Progress::NeedMore;
                chunk_ = Chunk::DataEnd;
                break;
            }
            // The line end after the data has its own state because '\r' and '\n' may arrive in
            // separate reads; a lone '\r' waits for its partner.
            case Chunk::DataEnd: {
                if (buffer.empty()) return Progress::NeedMore;
                std::size_t end = 0;
                if (buffer[0] == '\n') {
                    end = 1;
                } else if (buffer[0] == '\r') {
                    if (buffer.size() < 2) return Progress::NeedMore;
                    if (buffer[1] != '\n') return fail(400);
                    end = 2;
                } else {
                    return fail(400);  // the chunk is longer than its size said
                }
                buffer.erase(0, end);
                chunk_ = Chunk::Size;
                break;
            }
            case Chunk::Trailer: {
                const std::size_t lineEnd = buffer.find('\n');
                if (lineEnd == std::string::npos) {
                    return trailerBytes_ + buffer.size() > kMaxHeadBytes ? fail(431) : Progress::NeedMore;
                }
                // Summed over all trailer lines, so many short ones cannot get round the limit.
                // Their content is dropped and never joins the head's fields.
                trailerBytes_ += lineEnd + 1;
                if (trailerBytes_ > kMaxHeadBytes) return fail(431);
                const bool last = without_cr(std::string_view(buffer).substr(0, lineEnd)).empty();
                buffer.erase(0, lineEnd + 1);
                if (last) return Progress::Done;
                break;
            }
        }
    }
}

}  // namespace orv
