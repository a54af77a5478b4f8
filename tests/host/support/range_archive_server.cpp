/*
 * Serves one archive over loopback HTTP from a single thread that runs an io_context. Each
 * accepted socket becomes an Exchange, which goes from read_head() to answer() and then through
 * repeated send_block() calls. An exchange is owned only by the handlers it has pending, so a step
 * that starts no new operation ends it and closes its socket. The test threads change the version,
 * drop, stall and pace settings under the server's mutex, and the serving thread copies them under
 * the same mutex before use.
 */
#include "range_archive_server.hpp"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <thread>
#include <utility>

namespace orv::test {
namespace {

using asio::ip::tcp;

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The value of header `name` (lower case, without ':') in a request head, or "".
std::string header(const std::string& head, const std::string& name) {
    const std::string lowered = lower(head);
    // The leading line break ties the name to the start of a line, so "range" does not match
    // inside "If-Range:". Lowering keeps the length, so positions found here also hold in `head`,
    // whose value keeps its case for comparing ETags.
    const auto at = lowered.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    // The 3 covers CR, LF and the colon.
    const auto start = at + 3 + name.size();
    const auto end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    value.erase(0, value.find_first_not_of(" \t"));
    // For a blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is "".
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
}

}  // namespace

struct RangeArchiveServer::Io {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    // Open connections, touched on the serving thread only.
    std::set<Exchange*> open;
    // Set and read on the serving thread only, so it needs no lock.
    bool stopping = false;
    std::thread thread;

    void accept(RangeArchiveServer& server);
};

// One request and its answer: reads the head, answers it block by block, and drops,
// stalls or pauses where the test asked.
class RangeArchiveServer::Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(RangeArchiveServer& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(server.io_->io) {
        // A raw pointer, so that the set does not keep the exchange alive; the destructor takes it
        // out again.
        server_.io_->open.insert(this);
    }
    ~Exchange() { server_.io_->open.erase(this); }

    void read_head() {
        // The head may arrive in several pieces, so reading goes on until the blank line that ends
        // it. On an error no new read starts and the exchange goes.
        socket_.async_read_some(asio::buffer(buf_), [self = shared_from_this()](const asio::error_code& ec,
                                                                               std::size_t n) {
            if (ec) return;
            self->head_.append(self->buf_.data(), n);
            if (self->head_.find("\r\n\r\n") == std::string::npos) return self->read_head();
            self->answer();
        });
    }

    // Makes the pending operations finish with an error, whereupon their handlers let go of the
    // exchange. Must run on the serving thread.
    void close() {
        asio::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

private:
    void answer();
    void send_block();
    // Holds the connection until the client closes it (or the server stops).
    void hold() {
        // Incoming bytes are dropped; the pending read is what keeps the exchange, and so the
        // connection, alive.
        socket_.async_read_some(asio::buffer(buf_), [self = shared_from_this()](const asio::error_code& ec,
                                                                               std::size_t) {
            if (!ec) self->hold();
        });
    }

    RangeArchiveServer& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::array<char, 4096> buf_{};
    std::string head_;
    // A member because async_write needs the bytes to stay in place until it completes.
    std::string reply_;
    // Shared with the version, so serve() can replace the archive while this answer still sends
    // the old one.
    std::shared_ptr<const std::string> body_;
    std::uint64_t at_ = 0, to_ = 0;  // the body's part of the archive still to send
    bool end_read_ = false;  // a read of the archive's end (bytes=-length)
};

void RangeArchiveServer::Io::accept(RangeArchiveServer& server) {
    acceptor.async_accept([this, &server](const asio::error_code& ec, tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error. Accepting again then
        // would keep giving run() work, and the destructor's join would not return.
        if (stopping) return;
        if (!ec) std::make_shared<Exchange>(server, std::move(socket))->read_head();
        accept(server);
    });
}

RangeArchiveServer::RangeArchiveServer(Version v) : version_(std::move(v)), io_(std::make_unique<Io>()) {
    tcp::acceptor& acceptor = io_->acceptor;
    acceptor.open(tcp::v4());
    // Port 0 lets the system pick a free port, which is read back below for url().
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen(64);
    port_ = acceptor.local_endpoint().port();
    // The first accept is queued before the thread starts, because run() returns at once when it
    // has no work.
    io_->accept(*this);
    io_->thread = std::thread([this] { io_->io.run(); });
}

RangeArchiveServer::~RangeArchiveServer() {
    // Posted because the acceptor, the sockets and the open set belong to the serving thread.
    asio::post(io_->io, [io = io_.get()] {
        io->stopping = true;
        asio::error_code ignored;
        io->acceptor.close(ignored);
        // Walks a copy, so the loop does not depend on exchanges removing themselves from the set.
        for (Exchange* exchange : std::set(io->open)) exchange->close();
    });
    // Returns once the aborted handlers have run and the io_context is out of work.
    io_->thread.join();
}

// Counts for requests answered from now on; an answer under way keeps its body.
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

// `block` must be above 0, or send_block() would not advance. A pause of 0 sends the blocks back
// to back.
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
    // requests() returns a copy, so its elements can be moved from without the lock.
    for (Request& r : requests())
        if (r.range.rfind("bytes=-", 0) != 0) kept.push_back(std::move(r));
    return kept;
}

void RangeArchiveServer::Exchange::answer() {
    // The text between the first two spaces: in "GET /game.zip HTTP/1.1" they are at 3 and 13,
    // which gives 9 characters from position 4.
    const std::string target = head_.substr(head_.find(' ') + 1, head_.find(' ', head_.find(' ') + 1) - head_.find(' ') - 1);
    Request request{header(head_, "range"), header(head_, "if-range"), 0};

    Version v;
    bool ignore = false;
    {
        // Body and validators are taken together, so one answer does not mix two versions.
        std::lock_guard lock(server_.mutex_);
        v = server_.version_;
        ignore = server_.ignore_ranges_;
    }
    body_ = v.body;
    const std::uint64_t size = body_->size();

    std::string& reply = reply_;
    std::uint64_t from = 0, to = size;  // the body's part of the archive
    if (target.substr(0, target.find('?')) != "/game.zip") {
        request.status = 404;
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
        to = 0;
    } else {
        // Without If-Range the range applies as asked; otherwise its text must equal the current
        // ETag or Last-Modified.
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
                // With 100 bytes, "bytes=-30" gives [70, 100), and "bytes=-500" is cut to [0,
                // 100).
                asked = {{size - std::min(size, suffix), size}};
            } else {
                const std::uint64_t first = std::stoull(head_part);
                const std::uint64_t last = tail_part.empty() ? size - 1 : std::stoull(tail_part);
                // HTTP names the last byte itself, hence the + 1: "bytes=10-19" becomes [10, 20).
                // A last byte beyond the archive is cut to its end.
                asked = {{first, std::min(size, last + 1)}};
            }
        }
        if (!ignore && asked && validator_matches) {
            from = asked->first;
            // Also the answer to a client that already has everything: with 100 bytes,
            // "bytes=100-" starts at the end.
            if (from >= size) {
                request.status = 416;
                reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                        "\r\nContent-Length: 0\r\n";
                from = to = 0;
            } else {
                to = asked->second;
                request.status = 206;
                // Content-Range counts the last byte in: [10, 20) of 100 is sent as "10-19/100"
                // with a length of 10.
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
        // Recorded before the reply is written, so a client that has seen any of the answer finds
        // its request in requests().
        std::lock_guard lock(server_.mutex_);
        server_.requests_.push_back(request);
    }
    at_ = from;
    to_ = to;
    end_read_ = request.range.rfind("bytes=-", 0) == 0;
    asio::async_write(socket_, asio::buffer(reply_), [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
        if (!ec) self->send_block();
    });
}

void RangeArchiveServer::Exchange::send_block() {
    if (at_ >= to_) return;  // done: the connection closes as this exchange goes
    std::size_t block;
    std::chrono::milliseconds pause;
    std::optional<std::uint64_t> drop, stall;
    {
        // Read afresh for each block, so a changed pace, drop or stall takes effect in the middle
        // of a body.
        std::lock_guard lock(server_.mutex_);
        block = server_.block_;
        pause = server_.pause_;
        drop = server_.drop_at_;
        stall = server_.stall_at_;
    }
    // Offsets count from the archive's start, not the response's. With blocks of 65536 and a drop
    // at 1000, the first block ends at 1000; a request resumed from 1000 is past the mark and runs
    // on.
    std::uint64_t end = std::min<std::uint64_t>(to_, at_ + block);
    // A block stops short at a planned drop or stall.
    for (const auto& mark : {drop, stall})
        if (mark && *mark > at_ && *mark < end) end = *mark;
    asio::async_write(
        socket_, asio::buffer(body_->data() + at_, static_cast<std::size_t>(end - at_)),
        [self = shared_from_this(), end, drop, stall, pause](const asio::error_code& ec, std::size_t n) {
            if (ec) return;
            RangeArchiveServer& server = self->server_;
            server.sent_ += n;
            if (self->end_read_) server.end_sent_ += n;
            self->at_ = end;
            // Also true when a block happens to end at the mark without being cut.
            if (drop && end == *drop) {
                std::lock_guard lock(server.mutex_);
                // With `times` 2 the first drop leaves the mark in place and the second clears it.
                if (--server.drops_left_ <= 0) server.drop_at_.reset();
                // The exchange empties after_drop_, so only the first drop changes the version.
                if (server.after_drop_) server.version_ = *std::exchange(server.after_drop_, std::nullopt);
                asio::error_code ignored;
                self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
                return;
            }
            if (stall && end == *stall) {
                {
                    std::lock_guard lock(server.mutex_);
                    // Cleared before holding, so a retry gets past this offset.
                    server.stall_at_.reset();
                }
                return self->hold();
            }
            if (pause.count() == 0) return self->send_block();
            // A timer rather than a sleep, which would hold up the other connections on this
            // thread.
            self->timer_.expires_after(pause);
            self->timer_.async_wait([self](const asio::error_code& waited) {
                if (!waited) self->send_block();
            });
        });
}

}  // namespace orv::test
