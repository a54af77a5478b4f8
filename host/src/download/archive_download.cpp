#include "download/archive_download.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <filesystem>
#include <thread>

#include "download/download_client.hpp"
#include "http/headers.hpp"
#include "http/status_text.hpp"
#include "platform/platform.hpp"

namespace orv::install {
namespace {

// How one request ended.
enum class TryEnd {
    Complete,  // the archive is whole
    Retry,     // dropped or stalled: try again after the backoff
    Restart,   // the answer does not fit the kept bytes: try again from zero at once
    Fail,      // nothing to retry: `message` ends the download
};

// One request: what was asked, what the answer said, what was written.
struct Transfer {
    Transfer(CURL* c, const std::string& u, PartialArchive& a, const InstallOptions& o,
             const std::function<void(int)>& f, DownloadWatcher* w, std::uint64_t from)
        : curl(c), url(u), archive(a), options(o), on_progress(f), watcher(w), offset(from), downloaded(from) {}

    CURL* curl;
    const std::string& url;
    PartialArchive& archive;
    const InstallOptions& options;
    const std::function<void(int)>& on_progress;
    DownloadWatcher* watcher;
    const std::uint64_t offset;  // bytes kept and asked to be skipped

    // Header fields of the response being read; reset at every status line.
    AnswerHead head;

    bool body_started = false;
    std::uint64_t total = 0;
    std::uint64_t downloaded;
    // Set when a callback stopped the transfer, with why.
    std::optional<TryEnd> stopped;
    std::string stop_message;
    bool remove_file = false;
};

std::size_t stop(Transfer& t, TryEnd end, std::string message = {}) {
    t.stopped = end;
    t.stop_message = std::move(message);
    return 0;
}

// The final response's headers are in: decide whether its body continues the kept
// bytes, replaces them, or cannot be used.
std::size_t on_final_headers(Transfer& t, long code, std::size_t len) {
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::uint64_t body_length = length > 0 ? static_cast<std::uint64_t>(length) : 0;

    if (code == 416 && t.offset > 0) {
        // Nothing after the kept bytes: either they are the whole archive already, or the
        // archive shrank and the kept bytes are of no use.
        if (parse_content_range(t.head.content_range).complete == t.offset) return stop(t, TryEnd::Complete);
        return stop(t, TryEnd::Restart);
    }
    if (code < 200 || code > 299)
        return stop(t, TryEnd::Fail, "HTTP " + std::to_string(code) + " " + http_reason_phrase(code) + ": " + t.url);

    std::optional<std::string> failure;
    if (code == 206) {
        // A range must start right after the kept bytes and be of the kept version.
        const ContentRange range = parse_content_range(t.head.content_range);
        const std::string& kept_etag = t.archive.validator().etag;
        if (range.first != t.offset || (!t.head.etag.empty() && !kept_etag.empty() && t.head.etag != kept_etag))
            return stop(t, TryEnd::Restart);
        t.total = range.complete.value_or(body_length > 0 ? t.offset + body_length : 0);
    } else {
        // The whole archive: the server ignores ranges, or the archive changed.
        t.total = body_length;
        t.downloaded = 0;
    }
    // Room for what is still to come, when the server said how much that is. Starting
    // over frees what the file held.
    if (body_length > 0) {
        std::uint64_t needed = body_length + kDownloadSpaceMargin;
        if (code != 206) {
            std::error_code ec;
            const std::uint64_t freed = std::filesystem::file_size(t.archive.path(), ec);
            if (!ec) needed -= std::min(needed, freed);
        }
        if (auto shortage = check_free_space(t.archive.path().parent_path(), needed, t.options.free_space))
            return stop(t, TryEnd::Fail, *shortage);
    }
    if (code == 206) {
        failure = t.archive.resume(t.offset);
    } else {
        failure = t.archive.restart({t.url, t.head.etag, t.head.last_modified});
    }
    if (failure) return stop(t, TryEnd::Fail, *failure);
    t.body_started = true;
    if (t.watcher) t.watcher->body_starts(t.downloaded, t.total);
    return len;
}

// Sees every header line of every response (redirects and interim answers too).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    if (!t.head.take(data, len)) return len;

    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code / 100 == 1) return len;                    // interim answer
    if (code / 100 == 3 && t.head.location_seen) return len;  // the client follows it
    return on_final_headers(t, code, len);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    if (!t.body_started) return 0;  // cannot happen: headers come first
    if (int err = t.archive.write(data, len)) {
        t.remove_file = true;
        return stop(t, TryEnd::Fail, "Не удалось записать файл: " + platform::system_error_text(err));
    }
    t.downloaded += len;
    if (t.watcher) t.watcher->file_grew(t.downloaded);
    t.on_progress(download_percent(t.downloaded, t.total));
    return len;
}

// Called by the client about once a second and after every read, also while it waits.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& t = *static_cast<const Transfer*>(user);
    return t.options.cancel && t.options.cancel->cancelled() ? 1 : 0;
}

// Failures that a later try may not meet: the connection, not the request, was at fault.
bool worth_retrying(CURLcode rc) {
    switch (rc) {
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

struct TryResult {
    TryEnd end;
    std::string message;
    std::uint64_t kept = 0;  // bytes in the file afterwards
};

TryResult try_once(const std::string& url, PartialArchive& archive, std::uint64_t offset,
                   const InstallOptions& options, const std::function<void(int)>& on_progress,
                   DownloadWatcher* watcher) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {TryEnd::Fail, "failed to initialise the HTTP client"};

    Transfer t(curl.get(), url, archive, options, on_progress, watcher, offset);
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    if (offset > 0) {
        const std::string range = std::to_string(offset) + "-";
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());  // copied by the client
        headers.reset(curl_slist_append(nullptr, ("If-Range: " + archive.validator().if_range()).c_str()));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    }
    set_download_options(c, url, options, error, {on_header, on_body, on_tick, &t});

    const CURLcode rc = curl_easy_perform(c);
    const int close_error = archive.close();

    if (t.remove_file) archive.discard();
    if (t.stopped) return {*t.stopped, t.stop_message, t.downloaded};
    if (options.cancel && options.cancel->cancelled()) return {TryEnd::Fail, kCancelledText, t.downloaded};
    if (rc != CURLE_OK) {
        const std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        const std::string message = (t.body_started ? "Ошибка скачивания: " : "Ошибка соединения: ") + text;
        return {worth_retrying(rc) ? TryEnd::Retry : TryEnd::Fail, message, t.downloaded};
    }
    // A finished transfer always passes the final headers; guard anyway.
    if (!t.body_started) return {TryEnd::Fail, "Ошибка соединения: no answer", t.downloaded};
    if (close_error) {
        archive.discard();
        return {TryEnd::Fail, "Не удалось записать файл: " + platform::system_error_text(close_error)};
    }
    return {TryEnd::Complete, {}, t.downloaded};
}

}  // namespace

int download_percent(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) return 50;
    return static_cast<int>(std::min<std::uint64_t>(downloaded * 100 / total, 99));
}

std::optional<std::string> download_archive(const std::string& url, PartialArchive& archive,
                                            const InstallOptions& options,
                                            const std::function<void(int)>& on_progress,
                                            DownloadWatcher* watcher) {
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK) return std::string(curl_easy_strerror(global_init));

    std::uint64_t offset = archive.resumable_bytes(url);
    std::size_t retries = 0;
    bool restarted = false;
    for (;;) {
        const TryResult result = try_once(url, archive, offset, options, on_progress, watcher);
        switch (result.end) {
            case TryEnd::Complete: return std::nullopt;
            case TryEnd::Fail: return result.message;
            case TryEnd::Restart:
                // Only a request that asked for a range can be turned down this way, and
                // the next one asks for none; a second refusal is a fault of the server.
                if (restarted || offset == 0) return std::string("Ошибка скачивания: the server sent a range that was not asked for");
                restarted = true;
                archive.forget();
                offset = 0;
                continue;
            case TryEnd::Retry:
                if (retries == options.retry_backoff.size()) return result.message;
                if (options.cancel) {
                    if (options.cancel->sleep_for(options.retry_backoff[retries])) return std::string(kCancelledText);
                } else {
                    std::this_thread::sleep_for(options.retry_backoff[retries]);
                }
                ++retries;
                // Continue after the bytes kept, when the server named their version.
                offset = archive.resumable_bytes(url);
                continue;
        }
    }
}

}  // namespace orv::install
