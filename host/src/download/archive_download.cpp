#include "download/archive_download.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "http/http_client.hpp"
#include "messages.hpp"

namespace orv::install {
namespace {

using http::Result;

// How one request ended.
enum class TryEnd {
    Complete,  // the archive is whole
    Retry,     // dropped or stalled: try again after the backoff
    Restart,   // the answer does not fit the kept bytes: try again from zero at once
    Fail,      // nothing to retry: `failure` ends the download
};

struct TryResult {
    TryEnd end;
    Failure failure;
};

Failure network(std::string text) { return {std::move(text), FailureKind::Network}; }
Failure disk(std::string text) { return {std::move(text), FailureKind::Disk}; }

// One request: what was asked, what the answer said, what was written.
class Transfer : public http::ResponseHandler {
public:
    Transfer(const std::string& url, PartialArchive& archive, const DownloadOptions& options,
             DownloadProgress& progress, std::uint64_t offset)
        : url_(url), archive_(archive), options_(options), progress_(progress), offset_(offset), downloaded_(offset) {}

    // The final answer's head: whether its body continues the kept bytes, replaces
    // them, or cannot be used.
    bool on_head(const http::ResponseHead& head) override {
        const std::uint64_t body_length = head.content_length.value_or(0);
        if (head.status == 416 && offset_ > 0) {
            // Nothing after the kept bytes: either they are the whole archive already, or
            // the archive shrank and the kept bytes are of no use.
            if (head.content_range.complete == offset_) return stop(TryEnd::Complete);
            return stop(TryEnd::Restart);
        }
        if (head.status < 200 || head.status > 299) return stop(TryEnd::Fail, network(messages::http_status(head.status, url_)));

        if (head.status == 206) {
            // A range must start right after the kept bytes and be of the kept version.
            const std::string& kept_etag = archive_.version().etag;
            if (head.content_range.first != offset_ || (!head.etag.empty() && !kept_etag.empty() && head.etag != kept_etag))
                return stop(TryEnd::Restart);
            total_ = head.content_range.complete.value_or(body_length > 0 ? offset_ + body_length : 0);
        } else {
            // The whole archive: the server ignores ranges, or the archive changed.
            total_ = body_length;
            downloaded_ = 0;
        }
        // Room for what is still to come, when the server said how much that is.
        // Starting over frees what the file held.
        if (body_length > 0) {
            std::uint64_t needed = body_length + kDownloadSpaceMargin;
            if (head.status != 206) {
                std::error_code ec;
                const std::uint64_t freed = std::filesystem::file_size(archive_.path(), ec);
                if (!ec) needed -= std::min(needed, freed);
            }
            if (auto room = check_free_space(archive_.path().parent_path(), needed, options_.free_space); !room)
                return stop(TryEnd::Fail, room.failure());
        }
        const Outcome<> opened =
            head.status == 206 ? archive_.resume(offset_)
                               : archive_.restart({url_, head.etag, head.last_modified, total_});
        if (!opened) return stop(TryEnd::Fail, opened.failure());
        body_started_ = true;
        if (auto go_on = progress_.body_starts(downloaded_, total_); !go_on) {
            if (downloaded_ == 0) remove_file_ = true;  // nothing worth keeping
            return stop(TryEnd::Fail, go_on.failure());
        }
        return true;
    }

    bool on_body(const char* data, std::size_t size) override {
        if (int err = archive_.write(data, size)) {
            remove_file_ = true;
            return stop(TryEnd::Fail, disk(messages::cannot_write_file(err)));
        }
        downloaded_ += size;
        progress_.file_grew(downloaded_, total_);
        // A cancel during the wait shows at the client's next question.
        if (options_.rate_limit) options_.rate_limit->take(size, options_.cancel);
        return true;
    }

    bool stop_requested() override { return is_cancelled(options_.cancel); }

    // How the request ended, once the client has returned.
    TryResult outcome(const Result& result) {
        const int close_error = archive_.close();
        if (remove_file_) archive_.discard();
        if (stopped_) return *stopped_;
        if (is_cancelled(options_.cancel)) return {TryEnd::Fail, {messages::kInstallCancelled, FailureKind::Cancelled}};
        switch (result.end) {
            case Result::End::Complete: break;
            case Result::End::Refused: return {TryEnd::Fail, network(messages::not_a_web_address())};
            case Result::End::Dropped:
            case Result::End::Failed:
            case Result::End::Stopped: {
                Failure failure = network(body_started_ ? messages::download_failed(result.error)
                                                        : messages::connection_failed(result.error));
                return {result.end == Result::End::Dropped ? TryEnd::Retry : TryEnd::Fail, std::move(failure)};
            }
        }
        // A finished transfer always passes the final head; guard anyway.
        if (!body_started_) return {TryEnd::Fail, network(messages::no_answer())};
        if (close_error) {
            archive_.discard();
            return {TryEnd::Fail, disk(messages::cannot_write_file(close_error))};
        }
        return {TryEnd::Complete, {}};
    }

private:
    bool stop(TryEnd end, Failure failure = {}) {
        stopped_ = TryResult{end, std::move(failure)};
        return false;
    }

    const std::string& url_;
    PartialArchive& archive_;
    const DownloadOptions& options_;
    DownloadProgress& progress_;
    const std::uint64_t offset_;  // bytes kept and asked to be skipped
    bool body_started_ = false;
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_;
    // Set when a handler call stopped the transfer, with why.
    std::optional<TryResult> stopped_;
    bool remove_file_ = false;
};

TryResult try_once(const std::string& url, PartialArchive& archive, std::uint64_t offset,
                   const DownloadOptions& options, DownloadProgress& progress) {
    http::Request request;
    request.url = url;
    request.max_redirects = options.max_redirects;
    // No byte for `wait`, before the answer or within the body, ends the transfer.
    request.connect_limit = options.wait;
    request.stall_limit = options.wait;
    if (offset > 0) {
        request.range = std::to_string(offset) + "-";
        request.if_range = archive.version().if_range();
    }
    Transfer transfer(url, archive, options, progress, offset);
    const Result result = http::make_client()->perform(request, transfer);
    return transfer.outcome(result);
}

}  // namespace

int download_percent(std::uint64_t downloaded, std::uint64_t total) {
    if (total == 0) return 50;
    return static_cast<int>(std::min<std::uint64_t>(downloaded * 100 / total, 99));
}

Outcome<> download_archive(const std::string& url, PartialArchive& archive, const DownloadOptions& options,
                           DownloadProgress& progress) {
    std::uint64_t offset = archive.resumable_bytes(url);
    std::size_t retries = 0;
    bool restarted = false;
    for (;;) {
        const TryResult result = try_once(url, archive, offset, options, progress);
        switch (result.end) {
            case TryEnd::Complete: return {};
            case TryEnd::Fail: return result.failure;
            case TryEnd::Restart:
                // Only a request that asked for a range can be turned down this way, and
                // the next one asks for none; a second refusal is a fault of the server.
                if (restarted || offset == 0) return network(messages::unasked_range());
                restarted = true;
                archive.forget();
                offset = 0;
                continue;
            case TryEnd::Retry:
                if (retries == options.retry_backoff.size()) return result.failure;
                if (options.cancel) {
                    if (options.cancel->sleep_for(options.retry_backoff[retries]))
                        return Failure{messages::kInstallCancelled, FailureKind::Cancelled};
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
