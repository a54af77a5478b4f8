#include "download/range_fetch.hpp"

#include <curl/curl.h>

#include "download/download_client.hpp"
#include "http/headers.hpp"
#include "http/status_text.hpp"
#include "platform/platform.hpp"

namespace orv::install {

struct RangeFetcher::Request {
    CURL* curl = nullptr;
    std::string range;     // the Range value without "bytes="
    std::string if_range;  // empty: none sent
    // What a usable answer must say: its first byte, and (when known) the archive size.
    std::uint64_t expect_first = 0;
    std::uint64_t expect_length = 0;
    bool suffix = false;  // the first byte follows from the archive size
    std::uint64_t expect_size = 0;
    const BodySink* on_body = nullptr;
    const InstallOptions* options = nullptr;

    AnswerHead head;
    bool body_started = false;
    std::uint64_t at = 0;  // archive offset of the next body byte
    std::uint64_t received = 0;
    RangeReply reply;
    bool stopped = false;
};

namespace {

using Request = RangeFetcher::Request;

std::size_t stop(Request& r, RangeReply::End end, std::string message = {}) {
    r.stopped = true;
    r.reply.end = end;
    r.reply.message = std::move(message);
    return 0;
}

std::size_t on_final_headers(Request& r, long code, std::size_t len, const std::string& url) {
    if (code != 206) {
        // 200: the server ignores ranges (or the archive changed under If-Range).
        if (code >= 200 && code <= 299) return stop(r, RangeReply::End::NotPartial);
        return stop(r, RangeReply::End::NotPartial,
                    "HTTP " + std::to_string(code) + " " + http_reason_phrase(code) + ": " + url);
    }
    const ContentRange range = parse_content_range(r.head.content_range);
    if (!range.first || !range.last || !range.complete || *range.last < *range.first)
        return stop(r, RangeReply::End::NotPartial);
    if (r.suffix) {
        const std::uint64_t want = std::min(r.expect_length, *range.complete);
        if (*range.last + 1 != *range.complete || *range.last + 1 - *range.first != want)
            return stop(r, RangeReply::End::NotPartial);
    } else if (*range.first != r.expect_first || *range.last + 1 - *range.first != r.expect_length ||
               *range.complete != r.expect_size) {
        return stop(r, RangeReply::End::NotPartial);
    }
    r.reply.archive_size = *range.complete;
    r.reply.etag = r.head.etag;
    r.reply.last_modified = r.head.last_modified;
    r.at = *range.first;
    r.expect_length = *range.last + 1 - *range.first;
    r.body_started = true;
    return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    const std::size_t len = size * count;
    if (!r.head.take(data, len)) return len;
    long code = 0;
    curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code / 100 == 1) return len;
    if (code / 100 == 3 && r.head.location_seen) return len;
    char* url = nullptr;
    curl_easy_getinfo(r.curl, CURLINFO_EFFECTIVE_URL, &url);
    return on_final_headers(r, code, len, url ? url : "");
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    const std::size_t len = size * count;
    if (!r.body_started) return 0;
    // A server that sends more than it announced is not trusted with the rest.
    if (r.received + len > r.expect_length) return stop(r, RangeReply::End::NotPartial);
    if (int err = (*r.on_body)(r.at, data, len)) return stop(r, RangeReply::End::Failed, "Не удалось записать файл: " + platform::system_error_text(err));
    r.at += len;
    r.received += len;
    return len;
}

int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& r = *static_cast<const Request*>(user);
    return r.options->cancel && r.options->cancel->cancelled() ? 1 : 0;
}

}  // namespace

RangeFetcher::RangeFetcher(std::string url, const InstallOptions& options)
    : url_(std::move(url)), options_(options), curl_(curl_easy_init()) {}

RangeFetcher::~RangeFetcher() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

RangeReply RangeFetcher::fetch_tail(std::uint64_t length, const BodySink& on_body) {
    Request r;
    r.range = "-" + std::to_string(length);
    r.suffix = true;
    r.expect_length = length;
    r.on_body = &on_body;
    return perform(r);
}

RangeReply RangeFetcher::fetch(std::uint64_t first, std::uint64_t end, std::uint64_t archive_size,
                               const std::string& if_range, const BodySink& on_body) {
    Request r;
    r.range = std::to_string(first) + "-" + std::to_string(end - 1);
    r.if_range = if_range;
    r.expect_first = first;
    r.expect_length = end - first;
    r.expect_size = archive_size;
    r.on_body = &on_body;
    return perform(r);
}

RangeReply RangeFetcher::perform(Request& r) {
    static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global_init != CURLE_OK || !curl_) return {RangeReply::End::NotPartial, "", 0, {}, {}};
    CURL* c = static_cast<CURL*>(curl_);
    r.curl = c;
    r.options = &options_;
    char error[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    if (!r.if_range.empty()) headers.reset(curl_slist_append(nullptr, ("If-Range: " + r.if_range).c_str()));
    set_download_options(c, url_, options_, error, {on_header, on_body, on_tick, &r});
    curl_easy_setopt(c, CURLOPT_RANGE, r.range.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);  // the list dies with this call

    if (options_.cancel && options_.cancel->cancelled()) return {RangeReply::End::Cancelled, {}, 0, {}, {}};
    if (r.stopped) return r.reply;
    if (rc != CURLE_OK) {
        r.reply.end = RangeReply::End::Failed;
        const std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        r.reply.message = (r.body_started ? "Ошибка скачивания: " : "Ошибка соединения: ") + text;
        return r.reply;
    }
    if (!r.body_started || r.received != r.expect_length) {
        r.reply.end = RangeReply::End::Failed;
        r.reply.message = "Ошибка скачивания: the answer ended early";
        return r.reply;
    }
    r.reply.end = RangeReply::End::Partial;
    return r.reply;
}

}  // namespace orv::install
