#pragma once
// Asks an HTTP(S) server for one byte range of an archive at a time, over one client
// that keeps its connection between requests. Only a 206 answer for exactly the range
// asked, of the same archive, counts: any other answer ends the request before its
// body is read, and the caller downloads the whole archive instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "install/install_options.hpp"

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
    std::uint64_t archive_size = 0;  // from Content-Range
    std::string etag;
    std::string last_modified;
};

class RangeFetcher {
public:
    RangeFetcher(std::string url, const InstallOptions& options);
    ~RangeFetcher();
    RangeFetcher(const RangeFetcher&) = delete;
    RangeFetcher& operator=(const RangeFetcher&) = delete;

    // The last `length` bytes (the whole archive when it is shorter); on_body gets them
    // with their offset in the archive and returns 0 or an OS error code.
    using BodySink = std::function<int(std::uint64_t offset, const char* data, std::size_t size)>;
    RangeReply fetch_tail(std::uint64_t length, const BodySink& on_body);
    // Bytes [first, end) of the archive of `archive_size` bytes, only if it is still
    // the version `if_range` names.
    RangeReply fetch(std::uint64_t first, std::uint64_t end, std::uint64_t archive_size,
                     const std::string& if_range, const BodySink& on_body);

    // One request's state, shared with the client's callbacks.
    struct Request;

private:
    RangeReply perform(Request& request);

    std::string url_;
    const InstallOptions& options_;
    void* curl_;
};

}  // namespace orv::install
