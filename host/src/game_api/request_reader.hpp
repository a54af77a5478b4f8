#pragma once
// HTTP/1.1 request framing for the loopback game API: the request line and header
// fields, then the body by Content-Length or by chunked transfer coding. No I/O here:
// the connection appends what arrives to a buffer and asks the reader what it holds;
// the reader takes what it has used off the front of the buffer.
//
// Bounded everywhere: a request line over 8 KiB is refused with 414, a header section
// over 16 KiB with 431, a report body over its limit with 413, and a length that does
// not fit 64 bits with 413. Malformed framing gets 400; a first line that is not a
// request line at all gets no answer (the connection is dropped).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

struct RequestHead {
    std::string method;
    std::string target;  // exactly as sent, query included
    bool http11 = true;  // false: HTTP/1.0
    // Header fields in arrival order; values without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> fields;
    // The body: none, Content-Length bytes, or chunked.
    enum class Body { None, Length, Chunked } body = Body::None;
    std::uint64_t contentLength = 0;

    // The first field of that name (compared without case); unset when absent.
    std::optional<std::string> field(std::string_view name) const;
    // Whether the connection stays open after the reply.
    bool keep_alive() const;
    // Whether the client waits for "100 Continue" before it sends the body.
    bool expects_continue() const;
};

// What a request cannot be answered with: the status of the refusal, or 0 when the
// bytes are not HTTP and the connection is dropped without an answer.
struct FramingError {
    unsigned status = 400;
};

class RequestReader {
public:
    static constexpr std::size_t kMaxRequestLine = 8 * 1024;
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;

    enum class Progress { NeedMore, Done, Failed };

    // Reads the request line and header fields from the front of `buffer`. Done: the
    // head is in head(), its bytes are gone from `buffer`, the body reading is set up.
    Progress read_head(std::string& buffer);
    const RequestHead& head() const { return head_; }

    // Reads body bytes from the front of `buffer`; Done at the end of the body. With
    // `keep`, the body is appended to it and more than `limit` bytes fail with 413;
    // without, the bytes are dropped.
    Progress read_body(std::string& buffer, std::string* keep, std::size_t limit);

    // The reason for the last Failed.
    FramingError error() const { return error_; }

private:
    Progress fail(unsigned status);
    Progress parse_head(std::string_view text);
    Progress read_chunked(std::string& buffer, std::string* keep, std::size_t limit);

    RequestHead head_;
    FramingError error_;
    // Body reading state.
    std::uint64_t remaining_ = 0;  // bytes left of the body or of the current chunk
    enum class Chunk { Size, Data, DataEnd, Trailer } chunk_ = Chunk::Size;
    std::size_t trailerBytes_ = 0;
    std::uint64_t kept_ = 0;
};

}  // namespace orv
