// Malformed and hostile traffic against the game API: nothing crashes, no bogus
// report reaches the page, and games keep getting answers.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game_api/local_game_api.hpp"
#include "game_api_raw_client.hpp"
#include "test_support.hpp"

using namespace orv;
using namespace orv::test;
using nlohmann::json;

namespace {

const std::string kPing = R"({"ok":true,"launcher":"ORV Launcher"})";
// No HTTP status is 0, so a missing reply can share the status column with real ones.
constexpr int kNoReply = 0;

// Runs one service per test with a signed-in player. Starting is left to start() instead of SetUp,
// so that each test can pick its own limits; api is null until then, so start() has to come before
// get() and ping_answers().
class GameApiRobustnessTest : public ::testing::Test {
protected:
    void start(GameApiLimits limits = {}) {
        // Port 0 lets the system pick a free port, which keeps these tests clear of a running
        // launcher. The real number is known only after start(), so host is built after it.
        limits.port = 0;
        api = std::make_unique<LocalGameApi>(t.auth, t.events, limits);
        ASSERT_TRUE(api->start());
        host = "Host: 127.0.0.1:" + std::to_string(api->port()) + "\r\n";
        t.auth.session.set(SignedInPlayer{"alice", "tok"});
    }
    std::optional<RawReply> get(const std::string& target) {
        return raw_exchange(api->port(), request_text("GET", target, api->port()));
    }
    bool ping_answers() {
        const auto reply = get("/ping");
        return reply && reply->status == 200 && reply->body == kPing;
    }

    TestContext t;
    // Declared after t, so it is destroyed first, while the auth and events objects it was given
    // still exist.
    std::unique_ptr<LocalGameApi> api;
    std::string host;
};

TEST_F(GameApiRobustnessTest, MalformedRequestsAreRefusedAndTheServiceAnswersOn) {
    start(GameApiLimits{.requestDeadline = std::chrono::seconds(1)});  // a cut-short body waits for it
    const std::string report = "POST /achievement HTTP/1.1\r\n" + host;
    const std::string body = R"({"title":"forged"})";  // no id: new every time it arrives
    const std::string bodyLength = std::to_string(body.size());
    struct Case {
        const char* name;
        std::string bytes;
        int status;            // kNoReply: the connection is dropped without an answer
        bool reportArrives;    // the body reached the routes intact
    };
    const std::vector<Case> cases = {
        {"huge header line", "GET /ping HTTP/1.1\r\n" + host + "X-Big: " + std::string(200000, 'a') + "\r\n\r\n", 431, false},
        {"huge request target", "GET /ping" + std::string(200000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414, false},
        {"thousands of headers", [&] {
             std::string r = "GET /ping HTTP/1.1\r\n" + host;
             for (int i = 0; i < 5000; ++i) r += "X-H" + std::to_string(i) + ": v\r\n";
             return r + "\r\n";
         }(), 431, false},
        {"chunk size not hex", report + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n", 400, false},
        {"negative chunk size", report + "Transfer-Encoding: chunked\r\n\r\n-12\r\n" + body + "\r\n0\r\n\r\n", 400, false},
        {"chunk size overflow", report + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n" + body + "\r\n0\r\n\r\n", 413, false},
        {"chunk longer than announced", report + "Transfer-Encoding: chunked\r\n\r\n3\r\n" + body + "\r\n0\r\n\r\n", 400, false},
        // Transfer-Encoding wins over Content-Length: the chunked body arrives whole.
        {"Content-Length with Transfer-Encoding", report + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n12\r\n" + body + "\r\n0\r\n\r\n", 200, true},
        // Chunk extensions and trailer fields are allowed and dropped.
        {"chunked with extension and trailer", report + "Transfer-Encoding: chunked\r\n\r\n12;name=value\r\n" + body + "\r\n0\r\nX-Trailer: t\r\n\r\n", 200, true},
        {"unknown transfer coding", report + "Transfer-Encoding: gzip\r\n\r\n" + body, 501, false},
        {"HTTP/1.1 without Host", "POST /achievement HTTP/1.1\r\nContent-Length: " + bodyLength + "\r\n\r\n" + body, 400, false},
        {"two Host fields", report + host + "Content-Length: " + bodyLength + "\r\n\r\n" + body, 400, false},
        {"folded header line", report + "X-A: 1\r\n  2\r\nContent-Length: " + bodyLength + "\r\n\r\n" + body, 400, false},
        {"two different Content-Lengths", report + "Content-Length: 3\r\nContent-Length: " + bodyLength + "\r\n\r\n" + body, 400, false},
        {"negative Content-Length", report + "Content-Length: -18\r\n\r\n" + body, 400, false},
        {"Content-Length not a number", report + "Content-Length: abc\r\n\r\n" + body, 400, false},
        {"Content-Length beyond 64 bits", report + "Content-Length: 99999999999999999999999999\r\n\r\n" + body, 413, false},
        {"binary garbage", std::string("\x00\x01\x02\xff\r\n\r\n", 8), kNoReply, false},
        {"request line without version", "GET /ping\r\n\r\n", 400, false},
        {"unknown HTTP version", "GET /ping HTTP/9.9\r\n" + host + "\r\n", 505, false},
        {"header without colon", "GET /ping HTTP/1.1\r\n" + host + "Broken header\r\n\r\n", 400, false},
        {"body cut short", report + "Content-Length: 100\r\nConnection: close\r\n\r\n" + body, kNoReply, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = t.events.events().size();
        {
            RawConnection connection(api->port());
            ASSERT_TRUE(connection.connected());
            connection.send(c.bytes);  // the server may refuse before taking it all
            connection.finish_sending();
            const auto reply = connection.read_reply();
            EXPECT_EQ(reply ? reply->status : kNoReply, c.status);
        }
        const auto events = t.events.events();
        ASSERT_EQ(events.size(), before + (c.reportArrives ? 1 : 0));
        if (c.reportArrives) EXPECT_EQ(events.back().payload, json(body));
        EXPECT_TRUE(ping_answers());
    }
}

// Connections that each send the start of a request and then one more byte every
// `every`, for ever, on a thread of their own: a server that waits for each next byte
// for longer than `every` never drops them. Each notes when the server closed it.
class TricklingClients {
public:
    using Clock = std::chrono::steady_clock;

    TricklingClients(std::uint16_t port, const std::vector<std::string>& starts, std::chrono::milliseconds every)
        : every_(every) {
        for (const std::string& start : starts) {
            auto c = std::make_unique<Client>(io_);
            asio::error_code ec;
            c->socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
            c->connected = Clock::now();
            if (ec) c->closed = c->connected;  // counted as closed at once: the test sees it
            c->start = start;
            clients_.push_back(std::move(c));
        }
        for (auto& c : clients_) {
            if (c->closed) continue;
            read(*c);
            Client& client = *c;
            asio::async_write(client.socket, asio::buffer(client.start),
                              [this, &client](const asio::error_code& ec, std::size_t) {
                                  if (ec) return closed(client);
                                  trickle(client);
                              });
        }
        thread_ = std::thread([this] { io_.run(); });
    }

    ~TricklingClients() {
        io_.stop();
        thread_.join();
    }

    // Waits until the server has closed every connection; false when `limit` passed first.
    bool wait_all_closed(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& c : clients_)
                if (!c->closed) return false;
            return true;
        });
    }

    struct Seen {
        std::chrono::milliseconds open;  // from connecting until the server closed it
        std::size_t trickled;            // bytes sent after the request's start
    };
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        std::vector<Seen> all;
        for (const auto& c : clients_) {
            all.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(c->closed.value_or(Clock::now()) -
                                                                                 c->connected),
                           c->trickled});
        }
        return all;
    }

private:
    struct Client {
        explicit Client(asio::io_context& io) : socket(io), timer(io) {}
        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        std::string start;
        Clock::time_point connected;
        std::optional<Clock::time_point> closed;  // guarded by mutex_ once the thread runs
        std::size_t trickled = 0;
        std::array<char, 256> in{};
    };

    // Anything read is dropped; the end of the stream or an error is the server's close.
    void read(Client& c) {
        c.socket.async_read_some(asio::buffer(c.in), [this, &c](const asio::error_code& ec, std::size_t) {
            if (ec) return closed(c);
            read(c);
        });
    }

    void trickle(Client& c) {
        c.timer.expires_after(every_);
        c.timer.async_wait([this, &c](const asio::error_code& ec) {
            if (ec || is_closed(c)) return;
            asio::async_write(c.socket, asio::buffer("a", 1), [this, &c](const asio::error_code& written, std::size_t) {
                if (written) return closed(c);
                {
                    std::lock_guard lock(mutex_);
                    ++c.trickled;
                }
                trickle(c);
            });
        });
    }

    bool is_closed(const Client& c) {
        std::lock_guard lock(mutex_);
        return c.closed.has_value();
    }

    void closed(Client& c) {
        {
            std::lock_guard lock(mutex_);
            if (c.closed) return;
            c.closed = Clock::now();
        }
        c.timer.cancel();
        changed_.notify_all();
    }

    std::chrono::milliseconds every_;
    asio::io_context io_;
    std::vector<std::unique_ptr<Client>> clients_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

TEST_F(GameApiRobustnessTest, ClientsTricklingRequestsAreClosedAtTheirDeadlineAndDoNotStarveAGame) {
    constexpr unsigned kSlots = 4;
    constexpr std::chrono::milliseconds kDeadline{600};
    start(GameApiLimits{.requestDeadline = kDeadline, .connectionLimit = kSlots});
    // Twice as many as there are slots, each sending a byte ten times per deadline:
    // half of them never finish their request's head, half never finish its body.
    std::vector<std::string> starts;
    for (unsigned i = 0; i < kSlots; ++i) {
        starts.push_back("GET /auth HTTP/1.1\r\n" + host + "X-Slow: ");
        starts.push_back("POST /achievement HTTP/1.1\r\n" + host + "Content-Length: 60000\r\n\r\n{");
    }
    TricklingClients slow(api->port(), starts, kDeadline / 10);

    // The game connects behind them all; it is answered once slots free up, well
    // within the reply's wait.
    RawConnection game(api->port(), std::chrono::seconds(20));
    ASSERT_TRUE(game.connected());
    ASSERT_TRUE(game.send(request_text("GET", "/auth", api->port())));
    const auto reply = game.read_reply();
    ASSERT_TRUE(reply) << "the game got no answer";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"ok":true,"username":"alice","token":"tok"})");

    ASSERT_TRUE(slow.wait_all_closed(std::chrono::seconds(20))) << "a trickling connection is still open";
    for (const auto& seen : slow.seen()) {
        // Not before its deadline (it was accepted no earlier than it connected), and
        // only after it had gone on sending.
        EXPECT_GE(seen.open, kDeadline);
        EXPECT_GE(seen.trickled, 2u);
    }
    EXPECT_TRUE(t.events.events().empty()) << "an unfinished report reached the page";
}

TEST_F(GameApiRobustnessTest, IdleConnectionsAreDroppedAndTheirSlotsFreed) {
    start(GameApiLimits{.requestDeadline = std::chrono::seconds(1), .connectionLimit = 8});
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(api->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Every slot is held; the game's request waits in the queue until the idle
    // connections are dropped, then it is answered.
    EXPECT_TRUE(ping_answers());
    for (auto& connection : idle) EXPECT_TRUE(connection->closed_by_peer());
    EXPECT_TRUE(ping_answers());
}

}  // namespace
