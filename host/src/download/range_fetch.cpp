/*
 * Fetches single byte ranges of one archive and hands each piece of body to the caller's sink with
 * its offset in the archive. Both fetch_tail() and fetch() describe what they want as an Expected
 * and go through perform(), which sends the request and lets a RangeAnswer check the head before
 * any byte reaches the sink. The version learned from a tail's reply carries the size and
 * validators that fetch() needs. Nothing is retried here: each call is one request, and its
 * RangeReply says how it ended.
 */
#include "download/range_fetch.hpp"

#include <chrono>

#include "http/http_client.hpp"
#include "messages.hpp"

namespace orv::install {

// A suffix request fills in only `length`; `first` and `archive_size` stay 0 and are not compared,
// since the answer is what reveals them.
struct RangeFetcher::Expected {
    bool suffix = false;         // the last `length` bytes: the first follows from the size
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    std::uint64_t archive_size = 0;
};

namespace {

using Expected = RangeFetcher::Expected;

// One request's answer, checked against what was asked.
class RangeAnswer : public http::ResponseHandler {
public:
    RangeAnswer(const Expected& expected, const RangeFetcher::BodySink& on_body, const DownloadOptions& options,
                const std::string& url)
        : expected_(expected), on_body_(on_body), options_(options), length_(expected.length) {
        reply.version.url = url;
    }

    bool on_head(const http::ResponseHead& head) override {
        if (head.status != 206) {
            // 200: the server ignores ranges (or the archive changed under If-Range).
            if (head.status >= 200 && head.status <= 299) return stop(RangeReply::End::NotPartial);
            // Also NotPartial, but with a text to show; for a 2xx answer the message stays empty.
            return stop(RangeReply::End::NotPartial, messages::http_status(head.status, head.url));
        }
        // All three numbers are needed below, and the order check keeps the unsigned subtraction
        // from wrapping.
        const http::ContentRange& range = head.content_range;
        if (!range.first || !range.last || !range.complete || *range.last < *range.first)
            return stop(RangeReply::End::NotPartial);
        // `last` is inclusive: 100 to 199 is 100 bytes.
        const std::uint64_t length = *range.last + 1 - *range.first;
        // A suffix must reach the archive's end and may be shorter than asked: for the last 64
        // bytes, 936-999 of 1000 fits, and so does 0-39 of 40. Any other range must match exactly,
        // the archive's total size included.
        if (expected_.suffix) {
            if (*range.last + 1 != *range.complete || length != std::min(expected_.length, *range.complete))
                return stop(RangeReply::End::NotPartial);
        } else if (*range.first != expected_.first || length != expected_.length ||
                   *range.complete != expected_.archive_size) {
            return stop(RangeReply::End::NotPartial);
        }
        reply.version.etag = head.etag;
        reply.version.last_modified = head.last_modified;
        reply.version.size = *range.complete;
        at_ = *range.first;
        length_ = length;
        body_started = true;
        return true;
    }

    bool on_body(const char* data, std::size_t size) override {
        // A server that sends more than it announced is not trusted with the rest.
        if (received + size > length_) return stop(RangeReply::End::NotPartial);
        // The sink returns 0 or an error code. The surplus check comes first, so a piece that
        // would overrun the range is not even partly written.
        if (int err = on_body_(at_, data, size)) return stop(RangeReply::End::Failed, messages::cannot_write_file(err));
        at_ += size;
        received += size;
        if (options_.rate_limit) options_.rate_limit->take(size, options_.cancel);
        return true;
    }

    bool stop_requested() override { return is_cancelled(options_.cancel); }

    // Whether the whole range arrived.
    bool complete() const { return body_started && received == length_; }

    RangeReply reply;
    bool stopped = false;
    bool body_started = false;
    std::uint64_t received = 0;

private:
    // Returns false so that a handler can record its verdict and end the transfer in one
    // statement.
    bool stop(RangeReply::End end, std::string message = {}) {
        stopped = true;
        reply.end = end;
        reply.message = std::move(message);
        return false;
    }

    const Expected& expected_;
    const RangeFetcher::BodySink& on_body_;
    const DownloadOptions& options_;
    std::uint64_t at_ = 0;  // archive offset of the next body byte
    std::uint64_t length_;
};

}  // namespace

RangeFetcher::RangeFetcher(std::string url, const DownloadOptions& options)
    : url_(std::move(url)), options_(options), client_(http::make_client()) {}

RangeFetcher::~RangeFetcher() = default;

RangeReply RangeFetcher::fetch_tail(std::uint64_t length, const BodySink& on_body) {
    Expected expected;
    expected.suffix = true;
    expected.length = length;
    // No If-Range is sent, as no version is known yet.
    return perform("-" + std::to_string(length), {}, expected, on_body);
}

// `end` is exclusive and must lie beyond `first`, while the header's last byte is inclusive:
// fetch(100, 200) asks for "100-199" and expects 100 bytes.
RangeReply RangeFetcher::fetch(std::uint64_t first, std::uint64_t end, const ArchiveVersion& version,
                               const BodySink& on_body) {
    Expected expected;
    expected.first = first;
    expected.length = end - first;
    expected.archive_size = version.size;
    return perform(std::to_string(first) + "-" + std::to_string(end - 1), version.if_range(), expected, on_body);
}

RangeReply RangeFetcher::perform(const std::string& range, const std::string& if_range, const Expected& expected,
                                 const BodySink& on_body) {
    http::Request request;
    request.url = url_;
    request.range = range;
    request.if_range = if_range;
    request.max_redirects = options_.max_redirects;
    request.connect_limit = options_.wait;
    request.stall_limit = options_.wait;
    // The time left is worked out anew for each request, so successive ranges share one deadline.
    // Rounding up keeps a remaining fraction of a millisecond from counting as already over.
    if (options_.ranges_deadline) {
        // What is left of the time for all the ranges, as this request's own total limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*options_.ranges_deadline -
                                                                       std::chrono::steady_clock::now());
        if (left.count() <= 0) return {RangeReply::End::Failed, messages::kServerTooSlow, {}};
        request.total_limit = left;
    }
    RangeAnswer answer(expected, on_body, options_, url_);
    const http::Result result = client_->perform(request, answer);

    // Asked first, because a cancel also ends the transfer early and would otherwise be reported
    // as a network failure.
    if (is_cancelled(options_.cancel)) return {RangeReply::End::Cancelled, {}, {}};
    // The handler's own reason comes before the client's result, which would replace it with a
    // general connection or download error.
    if (answer.stopped) return answer.reply;
    if (result.end != http::Result::End::Complete) {
        answer.reply.end = RangeReply::End::Failed;
        answer.reply.message = answer.body_started ? messages::download_failed(result.error)
                                                   : messages::connection_failed(result.error);
        return answer.reply;
    }
    // The client may finish normally with fewer bytes than the head announced, say 60 of 100; the
    // sink has then already received those 60.
    if (!answer.complete()) {
        answer.reply.end = RangeReply::End::Failed;
        answer.reply.message = messages::answer_cut_short();
        return answer.reply;
    }
    answer.reply.end = RangeReply::End::Partial;
    return answer.reply;
}

}  // namespace orv::install
