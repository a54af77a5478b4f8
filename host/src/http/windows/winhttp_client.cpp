// The HTTP client over WinHTTP, the system's own. Certificates are checked against the
// system's store (WinHTTP's default, nothing here turns a check off), the system's
// proxy settings apply, bodies are read in 64 KiB blocks, and only http and https are
// spoken: redirects are followed here rather than by WinHTTP, so that the scheme of
// every address and the number of redirects are checked in one place. Requests run
// asynchronously, so that a stop, a stall or the total limit ends a request while
// WinHTTP is still waiting.
#include "platform/windows/win32.hpp"

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_identity.hpp"
#include "http/headers.hpp"
#include "http/http_client.hpp"

namespace orv::http {
namespace {

using platform::win::narrow;
using platform::win::widen;
using Clock = std::chrono::steady_clock;

constexpr DWORD kReadBlock = 64 * 1024;
// How often a waiting request asks its handler whether to stop.
constexpr auto kTick = std::chrono::seconds(1);
// How long closing a request waits for WinHTTP to let go of it.
constexpr auto kCloseWait = std::chrono::seconds(5);

// The system's description of a WinHTTP or system error code.
std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = 0;
    if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll"); winhttp && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
        n = FormatMessageW(kFlags | FORMAT_MESSAGE_FROM_HMODULE, winhttp, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                           nullptr);
    if (n == 0)
        n = FormatMessageW(kFlags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                           nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (!text.empty()) return narrow(text);
    // A system without WinHTTP's message table (Wine): at least the error's name.
    std::string name;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: name = "timed out"; break;
        case ERROR_WINHTTP_INVALID_URL: name = "invalid URL"; break;
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: name = "unrecognized scheme"; break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: name = "name not resolved"; break;
        case ERROR_WINHTTP_CANNOT_CONNECT: name = "cannot connect"; break;
        case ERROR_WINHTTP_CONNECTION_ERROR: name = "connection error"; break;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: name = "invalid server response"; break;
        case ERROR_WINHTTP_SECURE_FAILURE: name = "secure failure"; break;
        default: break;
    }
    return "WinHTTP error " + std::to_string(code) + (name.empty() ? "" : ": " + name);
}

// Failures of the connection rather than of the request: a later try may not meet them.
bool worth_retrying(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case ERROR_WINHTTP_RESEND_REQUEST:
            return true;
        default:
            return false;
    }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme of an absolute address, lower case; empty when the text names none.
std::string scheme_of(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other)) return {};
        scheme += lower(c);
    }
    return scheme;
}

// Where a Location value points, read against the address that answered with it.
std::string resolve_location(const std::string& base, const std::string& location) {
    if (!scheme_of(location).empty()) return location;
    const std::string scheme = scheme_of(base);
    const std::size_t authority = scheme.size() + 3;  // after "scheme://"
    if (location.starts_with("//")) return scheme + ":" + location;
    std::size_t path = base.find_first_of("/?#", authority);
    if (path == std::string::npos) path = base.size();
    if (location.starts_with("/")) return base.substr(0, path) + location;
    std::size_t end = base.find_first_of("?#", path);
    if (end == std::string::npos) end = base.size();
    if (location.starts_with("?")) return base.substr(0, end) + location;
    if (location.starts_with("#") || location.empty()) return base.substr(0, end);
    const std::size_t slash = base.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string::npos || slash < path) return base.substr(0, path) + "/" + location;
    return base.substr(0, slash + 1) + location;
}

// What the status callback hands over to the thread that waits in perform(). Shared by
// the callback and that thread: WinHTTP may still call back after the thread gave up on
// an operation, up to the handle's closing.
struct Completion {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;    // the operation asked for has ended
    DWORD error = 0;      // its error; 0 when it succeeded
    DWORD bytes = 0;      // bytes available, or read
    bool closed = false;  // the request handle is gone: no callback follows
    std::vector<char> buffer = std::vector<char>(kReadBlock);  // where reads land
};

// The handle's context: a reference to the completion that the callback drops when the
// handle closes.
using CompletionRef = std::shared_ptr<Completion>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (!context) return;
    auto* ref = reinterpret_cast<CompletionRef*>(context);
    CompletionRef c = *ref;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) delete ref;
    std::lock_guard lock(c->mutex);
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            c->done = true;
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            c->bytes = info ? *static_cast<DWORD*>(info) : 0;
            c->done = true;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            c->bytes = length;
            c->done = true;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
            c->error = result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            c->done = true;
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            c->closed = true;
            break;
        default:
            return;
    }
    c->changed.notify_all();
}

// An address taken apart for WinHttpConnect and WinHttpOpenRequest.
struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
    bool secure = false;
};

class Handle {
public:
    Handle() = default;
    explicit Handle(HINTERNET h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HINTERNET h = nullptr) {
        if (h_) WinHttpCloseHandle(h_);
        h_ = h;
    }

private:
    HINTERNET h_ = nullptr;
};

// What one request, without redirects, came to.
struct Step {
    std::optional<Result> result;  // set unless the answer is a redirect
    std::string location;           // the redirect's Location
};

// One request on one address: the handle, its limits and its answer.
class Exchange {
public:
    Exchange(const Request& request, ResponseHandler& handler, Clock::time_point started)
        : request_(request), handler_(handler), completion_(std::make_shared<Completion>()) {
        if (request.total_limit.count() > 0) total_deadline_ = started + request.total_limit;
        last_progress_ = Clock::now();
    }

    ~Exchange() { close(); }

    Step run(HINTERNET session, const std::string& url, const Target& target) {
        connection_.reset(WinHttpConnect(session, target.host.c_str(), target.port, 0));
        if (!connection_) return fail(GetLastError());
        HINTERNET request = WinHttpOpenRequest(connection_.get(), L"GET", target.path.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                               target.secure ? WINHTTP_FLAG_SECURE : 0);
        if (!request) return fail(GetLastError());
        request_handle_ = request;
        auto* ref = new CompletionRef(completion_);
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref);
        if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
            delete ref;
            return fail(GetLastError());
        }
        if (WinHttpSetStatusCallback(request, on_status,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, nullptr, 0);
            delete ref;
            return fail(GetLastError());
        }
        callback_set_ = true;

        DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects));
        // The connection's own limits; the stall and total limits are kept here, by the
        // clock, and WinHTTP's receive limit only backs them up.
        const int connect = request_.connect_limit.count() > 0 ? static_cast<int>(request_.connect_limit.count()) : 60000;
        const int receive = request_.stall_limit.count() > 0 ? static_cast<int>(request_.stall_limit.count()) + 5000 : 0;
        WinHttpSetTimeouts(request, connect, connect, receive, receive);

        std::wstring fields;
        if (!request_.range.empty()) fields += L"Range: bytes=" + widen(request_.range) + L"\r\n";
        if (!request_.if_range.empty()) fields += L"If-Range: " + widen(request_.if_range) + L"\r\n";

        if (auto s = await([&] {
                return WinHttpSendRequest(request, fields.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : fields.c_str(),
                                          static_cast<DWORD>(fields.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, context);
            }))
            return *s;
        if (auto s = await([&] { return WinHttpReceiveResponse(request, nullptr); })) return *s;

        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return fail(GetLastError());
        if (status / 100 == 3 && status != 304) {
            if (std::optional<std::wstring> location = query_text(WINHTTP_QUERY_LOCATION); location && !location->empty())
                return {std::nullopt, narrow(*location)};
        }

        HeadReader reader;
        const std::string raw = narrow(query_text(WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(L""));
        for (std::size_t at = 0; at < raw.size();) {
            std::size_t end = raw.find('\n', at);
            end = end == std::string::npos ? raw.size() : end + 1;
            if (reader.take(raw.data() + at, end - at)) break;
            at = end;
        }
        ResponseHead head = reader.head();
        head.status = static_cast<int>(status);
        head.url = url;
        if (!handler_.on_head(head)) return done(Result::End::Stopped);

        std::uint64_t received = 0;
        for (;;) {
            if (auto s = await([&] { return WinHttpQueryDataAvailable(request, nullptr); })) return *s;
            DWORD available = completion_->bytes;
            if (available == 0) break;
            while (available > 0) {
                const DWORD want = std::min<DWORD>(available, kReadBlock);
                if (auto s = await([&] { return WinHttpReadData(request, completion_->buffer.data(), want, nullptr); })) return *s;
                const DWORD got = completion_->bytes;
                if (got == 0) break;
                last_progress_ = Clock::now();
                received += got;
                available -= std::min(available, got);
                if (!handler_.on_body(completion_->buffer.data(), got) || handler_.stop_requested()) return done(Result::End::Stopped);
            }
        }
        if (head.content_length && received < *head.content_length)
            return done(Result::End::Dropped, "transfer closed with " + std::to_string(*head.content_length - received) +
                                                  " bytes remaining to read");
        return done(Result::End::Complete);
    }

private:
    static Step done(Result::End end, std::string error = {}) { return {Result{end, std::move(error)}, {}}; }
    static Step fail(DWORD code) {
        return done(worth_retrying(code) ? Result::End::Dropped : Result::End::Failed, error_text(code));
    }

    std::optional<std::wstring> query_text(DWORD info) {
        DWORD size = 0;
        WinHttpQueryHeaders(request_handle_, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                            WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (!WinHttpQueryHeaders(request_handle_, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX))
            return std::nullopt;
        text.resize(size / sizeof(wchar_t));
        return text;
    }

    // Starts an asynchronous operation and waits until it ends; nothing when it
    // succeeded, else how the request ends. While waiting, asks the handler once a tick
    // whether to stop and keeps the stall and total limits.
    template <class Start>
    std::optional<Step> await(Start start) {
        Completion& c = *completion_;
        {
            std::lock_guard lock(c.mutex);
            c.done = false;
            c.error = 0;
            c.bytes = 0;
        }
        if (!start()) return fail(GetLastError());
        std::unique_lock lock(c.mutex);
        while (!c.done) {
            Clock::time_point wake = Clock::now() + kTick;
            if (total_deadline_) wake = std::min(wake, *total_deadline_);
            if (request_.stall_limit.count() > 0) wake = std::min(wake, last_progress_ + request_.stall_limit);
            c.changed.wait_until(lock, wake, [&] { return c.done; });
            if (c.done) break;
            lock.unlock();
            const bool stop = handler_.stop_requested();
            lock.lock();
            if (c.done) break;
            if (stop) return done(Result::End::Stopped);
            const auto now = Clock::now();
            if ((total_deadline_ && now >= *total_deadline_) ||
                (request_.stall_limit.count() > 0 && now >= last_progress_ + request_.stall_limit))
                return done(Result::End::Dropped, error_text(ERROR_WINHTTP_TIMEOUT));
        }
        if (c.error) return fail(c.error);
        return std::nullopt;
    }

    // Closes the request and waits until WinHTTP has let go of it and of the buffer.
    void close() {
        if (!request_handle_) return;
        WinHttpCloseHandle(request_handle_);
        request_handle_ = nullptr;
        if (callback_set_) {
            // Bounded: a WinHTTP that never reports the closing (Wine, with an operation
            // pending on a silent server) must not hold the request forever. What a late
            // callback touches, the completion and its buffer, stays alive until then.
            std::unique_lock lock(completion_->mutex);
            completion_->changed.wait_for(lock, kCloseWait, [&] { return completion_->closed; });
        }
        connection_.reset();
    }

    const Request& request_;
    ResponseHandler& handler_;
    CompletionRef completion_;
    Handle connection_;
    HINTERNET request_handle_ = nullptr;
    bool callback_set_ = false;
    std::optional<Clock::time_point> total_deadline_;
    Clock::time_point last_progress_;
};

std::optional<Result> crack(const std::string& url, Target& target) {
    const std::string scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https") {
        if (scheme.empty()) return Result{Result::End::Failed, "URL using bad/illegal format or missing URL"};
        return Result{Result::End::Refused, "Protocol \"" + scheme + "\" not supported: only http and https"};
    }
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return Result{Result::End::Failed, error_text(GetLastError())};
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.path.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) {
        // The query goes to the server; a fragment never does.
        std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (const auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
        target.path += extra;
    }
    if (target.path.empty()) target.path = L"/";
    if (target.host.empty()) return Result{Result::End::Failed, "URL using bad/illegal format or missing URL"};
    return std::nullopt;
}

class WinHttpClient final : public Client {
public:
    WinHttpClient() {
        const std::wstring agent = widen(std::string(kProductName) + "/" + std::to_string(kVersionMajor) + "." +
                                         std::to_string(kVersionMinor) + "." + std::to_string(kVersionPatch));
        // The system's proxy settings: WinHTTP's own and the user's (Windows 8.1 on),
        // else WinHTTP's own alone.
        session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!session_)
            session_.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!session_) open_error_ = GetLastError();
    }

    Result perform(const Request& request, ResponseHandler& handler) override {
        if (!session_) return {Result::End::Failed, error_text(open_error_)};
        const Clock::time_point started = Clock::now();
        std::string url = request.url;
        for (long redirects = 0;; ++redirects) {
            Target target;
            if (std::optional<Result> refused = crack(url, target)) return *refused;
            Step step = Exchange(request, handler, started).run(session_.get(), url, target);
            if (step.result) return *step.result;
            if (redirects >= request.max_redirects)
                return {Result::End::Failed, "Maximum (" + std::to_string(request.max_redirects) + ") redirects followed"};
            url = resolve_location(url, step.location);
        }
    }

private:
    Handle session_;
    DWORD open_error_ = 0;
};

}  // namespace

std::unique_ptr<Client> make_client() { return std::make_unique<WinHttpClient>(); }

}  // namespace orv::http
