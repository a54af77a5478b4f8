// The game API's HTTP/1.1 server over standalone Asio, the same code on Linux and
// Windows. Asio gives sockets, timers and one event loop; the small request framing
// of request_reader.* is the project's own, since the embedded servers Debian ships
// either have no Windows build (libmicrohttpd, cpp-httplib's compiled library) or
// refuse requests the service has always answered. One thread runs the event loop:
// it accepts, reads, routes and answers, so routes never overlap.
#include "game_api/local_game_api.hpp"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "game_api/game_api_routes.hpp"
#include "game_api/request_reader.hpp"
#include "http/status_text.hpp"
#include "platform/listening_socket.hpp"

namespace orv {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The reply's bytes. 1xx and 204 carry no length; HEAD gets the length without the body.
std::string reply_text(const GameApiReply& reply, bool keepOpen, bool headOnly) {
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       http::reason_phrase(reply.status) + "\r\n";
    for (const auto& header : kGameApiHeaders) {
        text.append(header.name).append(": ").append(header.value).append("\r\n");
    }
    const bool hasBody = reply.status != 204;
    if (hasBody) text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keepOpen) text += "Connection: close\r\n";
    text += "\r\n";
    if (hasBody && !headOnly) text += reply.body;
    return text;
}

}  // namespace

class GameApiConnection;

struct LocalGameApi::Server {
    Server(AuthState& a, EventSink& e, const GameApiLimits& l, progress::Progress& p)
        : auth(a), events(e), limits(l), progress(p) {}

    void accept_next();
    void shut_down();

    AuthState& auth;
    EventSink& events;
    const GameApiLimits limits;
    progress::Progress& progress;
    std::uint16_t port = 0;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    // Open connections, touched on the serving thread only.
    std::set<GameApiConnection*> connections;
    bool accepting = false;
    bool stopping = false;
    std::thread thread;
};

// One client connection: reads requests one after another (pipelined ones in order),
// answers each, and closes when a request outlasts its deadline (bytes arriving do
// not move it), after a refusal or "Connection: close".
class GameApiConnection : public std::enable_shared_from_this<GameApiConnection> {
public:
    GameApiConnection(LocalGameApi::Server& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(server.io) {
        server_.connections.insert(this);
    }
    ~GameApiConnection() {
        server_.connections.erase(this);
        server_.accept_next();
    }

    void start() {
        begin_request();
        watch_deadline();
        read();
    }

    void close() {
        if (stage_ == Stage::Closed) return;
        stage_ = Stage::Closed;
        asio::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

private:
    enum class Stage { Head, Body, Lingering, Closed };

    // The next request's time starts: on connecting and once a reply is written.
    void begin_request() { deadline_ = Clock::now() + server_.limits.requestDeadline; }

    // One timer per connection, woken at the deadline of the request in progress,
    // which only a written reply moves on.
    void watch_deadline() {
        timer_.expires_at(deadline_);
        timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (ec || self->stage_ == Stage::Closed) return;
            if (Clock::now() >= self->deadline_) return self->close();
            self->watch_deadline();
        });
    }

    void read() {
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const asio::error_code& ec,
                                                                                    std::size_t n) {
            if (self->stage_ == Stage::Closed) return;
            // End of stream or an error: whatever was cut short gets no answer.
            if (ec) return self->close();
            if (self->stage_ == Stage::Lingering) return self->read();
            self->buffer_.append(self->chunk_.data(), n);
            self->process();
        });
    }

    // Goes through what the buffer holds until it needs more bytes or a write is due.
    void process() {
        const GameApiLimits& limits = server_.limits;
        for (;;) {
            if (stage_ == Stage::Head) {
                const auto progress = reader_.read_head(buffer_);
                if (progress == RequestReader::Progress::NeedMore) return read();
                if (progress == RequestReader::Progress::Failed) return refuse(reader_.error().status);
                const RequestHead& head = reader_.head();
                const bool hasBody = head.body != RequestHead::Body::None;
                // Refused before the body is read, so a client waiting for 100-continue
                // never gets it; the unread body ends the connection.
                if (auto refusal = refuse_foreign_request(head.method, head.target, head.field("Host"),
                                                          head.field("Origin"), server_.port)) {
                    return respond(*refusal, head.keep_alive() && !hasBody, false);
                }
                readsBody_ = is_achievement_report(head.method, head.target);
                if (readsBody_ && head.body == RequestHead::Body::Length &&
                    head.contentLength > limits.maxBodyBytes) {
                    return respond(framing_error_reply(413), false, false);
                }
                body_.clear();
                stage_ = Stage::Body;
                if (hasBody && head.expects_continue() && buffer_.empty()) {
                    return write("HTTP/1.1 100 Continue\r\n\r\n", true, false);
                }
            }
            const auto progress = reader_.read_body(buffer_, readsBody_ ? &body_ : nullptr, limits.maxBodyBytes);
            if (progress == RequestReader::Progress::NeedMore) return read();
            if (progress == RequestReader::Progress::Failed) return refuse(reader_.error().status);
            stage_ = Stage::Head;
            const RequestHead& head = reader_.head();
            const GameApiReply reply =
                answer_game_api_request(head.method, head.target, body_, server_.auth, server_.events,
                                        server_.progress);
            return respond(reply, head.keep_alive(), head.method == "HEAD");
        }
    }

    // Status 0: the bytes are not HTTP; drop the connection without an answer.
    void refuse(unsigned status) {
        if (status == 0) return close();
        respond(framing_error_reply(status), false, false);
    }

    void respond(const GameApiReply& reply, bool keepOpen, bool headOnly) {
        write(reply_text(reply, keepOpen, headOnly), keepOpen);
    }

    // `endsRequest`: the request's reply, after which the next request's time starts
    // (not so an interim answer such as 100 Continue).
    void write(std::string bytes, bool keepOpen, bool endsRequest = true) {
        out_ = std::move(bytes);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), keepOpen, endsRequest](const asio::error_code& ec, std::size_t) {
                              if (self->stage_ == Stage::Closed) return;
                              // A game that went away is no failure of the service.
                              if (ec) return self->close();
                              if (endsRequest) self->begin_request();
                              if (keepOpen) return self->process();
                              self->linger();
                          });
    }

    // After the last reply: no more sending, and what the client still sends is read
    // and dropped until it closes or its deadline passes, so that the reply is not
    // lost to a reset caused by unread bytes.
    void linger() {
        stage_ = Stage::Lingering;
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        buffer_.clear();
        read();
    }

    LocalGameApi::Server& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    Clock::time_point deadline_;
    Stage stage_ = Stage::Head;
    std::array<char, 16 * 1024> chunk_{};
    std::string buffer_;
    RequestReader reader_;
    bool readsBody_ = false;
    std::string body_;
    std::string out_;
};

void LocalGameApi::Server::accept_next() {
    if (accepting || stopping || connections.size() >= limits.connectionLimit) return;
    accepting = true;
    acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
        accepting = false;
        if (stopping) return;
        if (ec) {
            // Out of descriptors or a connection reset before it was taken: try again
            // shortly rather than spin.
            acceptRetry.expires_after(std::chrono::milliseconds(50));
            acceptRetry.async_wait([this](const asio::error_code& waited) {
                if (!waited) accept_next();
            });
            return;
        }
        std::make_shared<GameApiConnection>(*this, std::move(socket))->start();
        accept_next();
    });
}

void LocalGameApi::Server::shut_down() {
    stopping = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    // Each close ends the connection's pending work; the loop then runs out and returns.
    for (GameApiConnection* connection : std::set(connections)) connection->close();
}

LocalGameApi::LocalGameApi(AuthState& auth, EventSink& events, GameApiLimits limits, progress::Progress* progress)
    : auth_(auth),
      events_(events),
      limits_(limits),
      ownProgress_(progress ? nullptr : std::make_unique<progress::Progress>(events, progress::ProgressOptions{})),
      progress_(progress ? *progress : *ownProgress_) {}

LocalGameApi::~LocalGameApi() {
    if (!server_) return;
    asio::post(server_->io, [server = server_.get()] { server->shut_down(); });
    server_->thread.join();
}

bool LocalGameApi::start() {
    if (server_) return true;
    auto server = std::make_unique<Server>(auth_, events_, limits_, progress_);
    asio::error_code ec;
    tcp::acceptor& acceptor = server->acceptor;
    acceptor.open(tcp::v4(), ec);
    if (!ec) ec = platform::claim_listening_port(static_cast<std::uintptr_t>(acceptor.native_handle()));
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), limits_.port), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    const tcp::endpoint bound = acceptor.local_endpoint(ec);
    if (ec) return false;
    server->port = bound.port();
    port_.store(bound.port());

    server->accept_next();
    Server* s = server.get();
    server->thread = std::thread([s] { s->io.run(); });
    server_ = std::move(server);
    return true;
}

void start_local_game_api(AuthState& auth, EventSink& events, progress::Progress& progress) {
    auto api = std::make_unique<LocalGameApi>(auth, events, GameApiLimits{}, &progress);
    // Nobody stops the service; it serves until the process ends.
    if (api->start()) api.release();
}

}  // namespace orv
