#pragma once
// Asks an HTTP(S) server for one byte range of an archive at a time, over one client
// that keeps its connection between requests. Only a 206 answer for exactly the range
// asked, of the same archive, counts: any other answer ends the request before its
// body is read, and the caller downloads the whole archive instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "download/archive_version.hpp"
#include "download/download_options.hpp"

namespace orv::http {
class Client;
}

namespace orv::install {

struct RangeReply {
    enum class End {
        Partial,     // the range arrived whole
        NotPartial,  // the server ignores ranges, the archive changed, or it answered otherwise
        Failed,      // the connection failed or the body could not be kept; `message` says why
        Cancelled,
    };
    End end = End::Failed;
    std::string message;
    // Partial: the archive the range belongs to (its size from Content-Range).
    ArchiveVersion version;
};

class RangeFetcher {
public:
    RangeFetcher(std::string url, const DownloadOptions& options);
    ~RangeFetcher();
    RangeFetcher(const RangeFetcher&) = delete;
    RangeFetcher& operator=(const RangeFetcher&) = delete;

    // The last `length` bytes (the whole archive when it is shorter); on_body gets them
    // with their offset in the archive and returns 0 or an OS error code.
    using BodySink = std::function<int(std::uint64_t offset, const char* data, std::size_t size)>;
    RangeReply fetch_tail(std::uint64_t length, const BodySink& on_body);
    // Bytes [first, end) of `version`, only if the server still has that version.
    RangeReply fetch(std::uint64_t first, std::uint64_t end, const ArchiveVersion& version, const BodySink& on_body);

    // What a usable answer must say.
    struct Expected;

private:
    RangeReply perform(const std::string& range, const std::string& if_range, const Expected& expected,
                       const BodySink& on_body);

    std::string url_;
    const DownloadOptions& options_;
    std::unique_ptr<http::Client> client_;
};

}  // namespace orv::install
