#pragma once
// A loopback HTTP/1.1 server that serves one archive the way real download servers
// do, and misbehaves on request: it answers one Range ("first-", "first-last" or the
// suffix "-length") with If-Range (206, 416, or the whole archive when the validator
// no longer matches), and can drop the connection
// in the middle of a body once, stall once, ignore ranges, change the archive and its
// ETag between requests, and send slowly. Written on bare Asio sockets because a
// library server finishes every body it starts; one thread serves every connection.
// Builds for Linux and Windows. Every response closes its connection.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

class RangeArchiveServer {
public:
    struct Version {
        std::shared_ptr<const std::string> body;
        std::string etag;           // sent when not empty
        std::string last_modified;  // sent when not empty
    };
    static Version version(std::string body, std::string etag, std::string last_modified = {}) {
        return {std::make_shared<const std::string>(std::move(body)), std::move(etag), std::move(last_modified)};
    }

    // What the server was asked and what it answered.
    struct Request {
        std::string range;     // the Range header, "" when none
        std::string if_range;  // the If-Range header, "" when none
        int status = 0;
    };

    explicit RangeArchiveServer(Version v);
    ~RangeArchiveServer();
    RangeArchiveServer(const RangeArchiveServer&) = delete;
    RangeArchiveServer& operator=(const RangeArchiveServer&) = delete;

    // The archive's address; a query may follow it. Any other path answers 404.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/game.zip"; }

    void serve(Version v);
    // Answers every request with the whole archive.
    void ignore_ranges(bool ignore);
    // Closes the connection as soon as the archive's first `offset` bytes have been
    // sent, the next `times` times that happens; after the first drop serves `then`
    // when given (the archive changed meanwhile).
    void drop_at(std::uint64_t offset, int times = 1, std::optional<Version> then = std::nullopt);
    // Stops sending once, after the archive's first `offset` bytes, and holds the
    // connection open until the client gives up on it.
    void stall_once_at(std::uint64_t offset);
    // Sends the body `block` bytes at a time, pausing `pause` between blocks.
    void pace(std::size_t block, std::chrono::milliseconds pause);

    std::vector<Request> requests() const;
    // Body bytes written to clients so far, over all requests.
    std::uint64_t body_bytes_sent() const { return sent_.load(); }
    // The same without the reads of the archive's end ("bytes=-length") that look at
    // its directory before a download: the download's own requests and bytes.
    std::vector<Request> download_requests() const;
    std::uint64_t download_bytes_sent() const { return sent_.load() - end_sent_.load(); }

private:
    class Exchange;
    struct Io;

    int port_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> end_sent_{0};  // of them, for reads of the archive's end

    mutable std::mutex mutex_;
    Version version_;
    bool ignore_ranges_ = false;
    std::optional<std::uint64_t> drop_at_;
    int drops_left_ = 0;
    std::optional<Version> after_drop_;
    std::optional<std::uint64_t> stall_at_;
    std::size_t block_ = 65536;
    std::chrono::milliseconds pause_{0};
    std::vector<Request> requests_;

    // Last, so that it stops before the state above goes.
    std::unique_ptr<Io> io_;
};

}  // namespace orv::test
