// The HTTP client over libcurl. Every request follows redirects, checks certificates
// against the system's store (libcurl's default), reads in 64 KiB blocks, never raises
// signals, and speaks only http and https: the one place where that is set.
#include <curl/curl.h>

#include <memory>

#include "http/headers.hpp"
#include "http/http_client.hpp"

namespace orv::http {
namespace {

constexpr const char* kAllowedProtocols = "http,https";
constexpr long kReadBlock = 64 * 1024;

// libcurl's process-wide setup, done once before the first request.
CURLcode global_setup() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

// One request's state, shared with libcurl's callbacks.
struct Exchange {
    Exchange(CURL* c, ResponseHandler& h) : curl(c), handler(h) {}
    CURL* curl;
    ResponseHandler& handler;
    HeadReader head;
    bool head_given = false;
    bool stopped = false;  // a handler call ended the request
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    if (!x.head.take(data, len)) return len;
    long status = 0;
    curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 1) return len;                         // an interim answer
    if (status / 100 == 3 && x.head.has_location()) return len;  // libcurl follows it
    ResponseHead head = x.head.head();
    head.status = static_cast<int>(status);
    char* url = nullptr;
    curl_easy_getinfo(x.curl, CURLINFO_EFFECTIVE_URL, &url);
    if (url) head.url = url;
    x.head_given = true;
    if (x.handler.on_head(head)) return len;
    x.stopped = true;
    return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    if (x.head_given && x.handler.on_body(data, len)) return len;
    x.stopped = true;
    return 0;
}

// Called about once a second and after every read, also while libcurl waits.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& x = *static_cast<Exchange*>(user);
    if (!x.handler.stop_requested()) return 0;
    x.stopped = true;
    return 1;
}

// Failures of the connection rather than of the request: a later try may not meet them.
bool worth_retrying(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

class CurlClient final : public Client {
public:
    CurlClient() : curl_(global_setup() == CURLE_OK ? curl_easy_init() : nullptr, curl_easy_cleanup) {}

    Result perform(const Request& request, ResponseHandler& handler) override {
        if (const CURLcode setup = global_setup(); setup != CURLE_OK) return {Result::End::Failed, curl_easy_strerror(setup)};
        if (!curl_) return {Result::End::Failed, "cannot create the HTTP client"};
        CURL* c = curl_.get();
        // Forgets the last request's settings; its connection stays for this one.
        curl_easy_reset(c);

        Exchange x{c, handler};
        char error[CURL_ERROR_SIZE] = {};
        std::unique_ptr<curl_slist, void (*)(curl_slist*)> fields(nullptr, curl_slist_free_all);
        if (!request.if_range.empty())
            fields.reset(curl_slist_append(nullptr, ("If-Range: " + request.if_range).c_str()));

        curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
        if (request.total_limit.count() > 0)
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
        if (request.connect_limit.count() > 0)
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
        if (request.stall_limit.count() > 0) {
            // Fewer than one byte a second over the whole limit: nothing arrived.
            const long seconds = static_cast<long>((request.stall_limit.count() + 999) / 1000);
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
        }
        if (!request.range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, request.range.c_str());
        if (fields) curl_easy_setopt(c, CURLOPT_HTTPHEADER, fields.get());
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReadBlock);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

        const CURLcode code = curl_easy_perform(c);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);  // the list goes with this call
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);

        if (x.stopped) return {Result::End::Stopped, {}};
        if (code == CURLE_OK) return {Result::End::Complete, {}};
        std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
        if (code == CURLE_UNSUPPORTED_PROTOCOL) return {Result::End::Refused, std::move(text)};
        return {worth_retrying(code) ? Result::End::Dropped : Result::End::Failed, std::move(text)};
    }

private:
    std::unique_ptr<CURL, void (*)(CURL*)> curl_;
};

}  // namespace

std::unique_ptr<Client> make_client() { return std::make_unique<CurlClient>(); }

}  // namespace orv::http
