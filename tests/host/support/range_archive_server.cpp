#include "range_archive_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace orv::test {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The value of header `name` (lower case, without ':') in a request head, or "".
std::string header(const std::string& head, const std::string& name) {
    const std::string lowered = lower(head);
    const auto at = lowered.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    const auto start = at + 3 + name.size();
    const auto end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

RangeArchiveServer::RangeArchiveServer(Version v) : version_(std::move(v)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

RangeArchiveServer::~RangeArchiveServer() {
    stopping_ = true;
    wake_.notify_all();
    acceptor_.join();
    for (auto& t : handlers_) t.join();
    ::close(listen_fd_);
}

void RangeArchiveServer::serve(Version v) {
    std::lock_guard lock(mutex_);
    version_ = std::move(v);
}

void RangeArchiveServer::ignore_ranges(bool ignore) {
    std::lock_guard lock(mutex_);
    ignore_ranges_ = ignore;
}

void RangeArchiveServer::drop_at(std::uint64_t offset, int times, std::optional<Version> then) {
    std::lock_guard lock(mutex_);
    drop_at_ = offset;
    drops_left_ = times;
    after_drop_ = std::move(then);
}

void RangeArchiveServer::stall_once_at(std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    stall_at_ = offset;
}

void RangeArchiveServer::pace(std::size_t block, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    block_ = block;
    pause_ = pause;
}

std::vector<RangeArchiveServer::Request> RangeArchiveServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RangeArchiveServer::Request> RangeArchiveServer::download_requests() const {
    std::vector<Request> kept;
    for (Request& r : requests())
        if (r.range.rfind("bytes=-", 0) != 0) kept.push_back(std::move(r));
    return kept;
}

bool RangeArchiveServer::pause_for(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void RangeArchiveServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        handlers_.emplace_back([this, fd] {
            handle(fd);
            ::close(fd);
        });
    }
}

void RangeArchiveServer::handle(int fd) {
    // The request head, read until the blank line.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stopping_) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string target = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    Request request{header(head, "range"), header(head, "if-range"), 0};
    const bool end_read = request.range.rfind("bytes=-", 0) == 0;

    Version v;
    bool ignore = false;
    {
        std::lock_guard lock(mutex_);
        v = version_;
        ignore = ignore_ranges_;
    }
    const std::string& body = *v.body;
    const std::uint64_t size = body.size();

    std::string reply;
    std::uint64_t from = 0, to = size;  // the body's part of the archive
    if (target.substr(0, target.find('?')) != "/game.zip") {
        request.status = 404;
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
        to = 0;
    } else {
        const bool validator_matches =
            request.if_range.empty() || (!v.etag.empty() && request.if_range == v.etag) ||
            (!v.last_modified.empty() && request.if_range == v.last_modified);
        // "bytes=first-", "bytes=first-last" or "bytes=-suffix"; one range per request.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> asked;  // [from, to)
        if (request.range.rfind("bytes=", 0) == 0) {
            const std::string spec = request.range.substr(6);
            const auto dash = spec.find('-');
            const std::string head_part = spec.substr(0, dash), tail_part = spec.substr(dash + 1);
            if (head_part.empty()) {
                const std::uint64_t suffix = std::stoull(tail_part);
                asked = {{size - std::min(size, suffix), size}};
            } else {
                const std::uint64_t first = std::stoull(head_part);
                const std::uint64_t last = tail_part.empty() ? size - 1 : std::stoull(tail_part);
                asked = {{first, std::min(size, last + 1)}};
            }
        }
        if (!ignore && asked && validator_matches) {
            from = asked->first;
            if (from >= size) {
                request.status = 416;
                reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                        "\r\nContent-Length: 0\r\n";
                from = to = 0;
            } else {
                to = asked->second;
                request.status = 206;
                reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                        std::to_string(to - 1) + "/" + std::to_string(size) +
                        "\r\nContent-Length: " + std::to_string(to - from) + "\r\n";
            }
        } else {
            request.status = 200;
            reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n";
        }
        if (!v.etag.empty()) reply += "ETag: " + v.etag + "\r\n";
        if (!v.last_modified.empty()) reply += "Last-Modified: " + v.last_modified + "\r\n";
        if (!ignore) reply += "Accept-Ranges: bytes\r\n";
    }
    reply += "Content-Type: application/zip\r\nConnection: close\r\n\r\n";
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    if (!send_all(fd, reply.data(), reply.size())) return;

    for (std::uint64_t at = from; at < to && !stopping_;) {
        std::size_t block;
        std::chrono::milliseconds pause;
        std::optional<std::uint64_t> drop, stall;
        {
            std::lock_guard lock(mutex_);
            block = block_;
            pause = pause_;
            drop = drop_at_;
            stall = stall_at_;
        }
        std::uint64_t end = std::min<std::uint64_t>(to, at + block);
        // A block stops short at a planned drop or stall.
        for (const auto& mark : {drop, stall})
            if (mark && *mark > at && *mark < end) end = *mark;
        if (!send_all(fd, body.data() + at, static_cast<std::size_t>(end - at))) return;
        sent_ += end - at;
        if (end_read) end_sent_ += end - at;
        at = end;
        if (drop && at == *drop) {
            std::lock_guard lock(mutex_);
            if (--drops_left_ <= 0) drop_at_.reset();
            if (after_drop_) version_ = *std::exchange(after_drop_, std::nullopt);
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (stall && at == *stall) {
            {
                std::lock_guard lock(mutex_);
                stall_at_.reset();
            }
            // Holds the connection until the client closes it (or the server stops).
            while (!stopping_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    char c;
                    if (::recv(fd, &c, 1, 0) <= 0) return;
                }
            }
            return;
        }
        if (pause.count() > 0 && !pause_for(pause)) return;
    }
}

}  // namespace orv::test
