#pragma once
// The host's HTTP(S) client: the server probe, archive downloads and byte ranges all
// make their requests through a Client. Only http and https are spoken, for the
// address asked and for every redirect; anything else is refused. One implementation
// per system (http/linux/ over libcurl); this header names no library.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orv::http {

// A GET request.
struct Request {
    std::string url;
    // The Range value after "bytes=" ("100-", "100-199", "-4096"); empty: the whole body.
    std::string range;
    // Sent as If-Range when not empty.
    std::string if_range;
    // Redirects followed before the request fails.
    long max_redirects = 10;
    // Zero means no limit. total: the whole request; connect: setting up the
    // connection; stall: any stretch in which not one byte arrives, before the answer
    // or within its body.
    std::chrono::milliseconds total_limit{0};
    std::chrono::milliseconds connect_limit{0};
    std::chrono::milliseconds stall_limit{0};
};

// Content-Range of a 206 ("bytes first-last/complete") or a 416 ("bytes */complete").
struct ContentRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> complete;
};

// The head of the final answer: the one after every redirect and interim answer.
struct ResponseHead {
    int status = 0;
    std::string url;  // where the answer came from, after redirects
    std::optional<std::uint64_t> content_length;
    std::string content_type;
    std::string etag;
    std::string last_modified;
    ContentRange content_range;
};

// Sees an answer as it arrives, on the thread that called Client::perform().
class ResponseHandler {
public:
    virtual ~ResponseHandler() = default;
    // The final answer's head; false ends the request before its body.
    virtual bool on_head(const ResponseHead& head) = 0;
    // The next block of the body (64 KiB at most); false ends the request.
    virtual bool on_body(const char* data, std::size_t size) = 0;
    // Asked about once a second and after every block, also while the client waits;
    // true ends the request.
    virtual bool stop_requested() { return false; }
};

struct Result {
    enum class End {
        Complete,  // the whole answer arrived
        Stopped,   // the handler ended the request
        Dropped,   // the connection failed, stalled or ran out of time: a new try may succeed
        Refused,   // the address or a redirect is not http or https
        Failed,    // anything else: a malformed address, too many redirects, no client
    };
    End end = End::Failed;
    // The client's own description (English) unless Complete or Stopped.
    std::string error;
};

class Client {
public:
    virtual ~Client() = default;
    // Makes one request; the client keeps its connection for the next one. One
    // request at a time.
    virtual Result perform(const Request& request, ResponseHandler& handler) = 0;
};

// A new client of this system's HTTP library.
std::unique_ptr<Client> make_client();

}  // namespace orv::http
