// Malformed and hostile traffic against the game API: nothing crashes, no bogus
// report reaches the page, and games keep getting answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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
    start(GameApiLimits{.idleTimeoutSeconds = 1});  // a cut-short body waits for it
    // Ends inside the header block: each case adds its own fields and the blank line.
    const std::string report = "POST /achievement HTTP/1.1\r\n" + host;
    // The body is 18 bytes long, which is 12 in hexadecimal, the size written in the well-formed
    // chunked cases.
    const std::string body = R"({"title":"forged"})";  // no id: new every time it arrives
    const std::string bodyLength = std::to_string(body.size());
    struct Case {
        const char* name;
        std::string bytes;
        int status;            // kNoReply: the connection is dropped without an answer
        bool reportArrives;    // the body reached the routes intact
    };
    // Each row breaks one rule of HTTP framing or tests a legal oddity. The overflowing chunk size
    // has 20 hex digits, 80 bits, too many for a 64-bit length. The binary row passes its length,
    // 8, because the text starts with a zero byte and would otherwise count as empty.
    const std::vector<Case> cases = {
        {"huge header line", "GET /ping HTTP/1.1\r\n" + host + "X-Big: " + std::string(200000, 'a') + "\r\n\r\n", 431, false},
        {"huge request target", "GET /ping" + std::string(200000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414, false},
        {"thousands of headers", [&] {
             std::string r = "GET /ping HTTP/1.1\r\n" + host;
             // No X-H line is longer than 12 bytes, so the expected 431 comes from the headers
             // taken together, not from one long line.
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
        // The service and its recorded events live on through all the cases, so each case compares
        // with the count just before it.
        const std::size_t before = t.events.events().size();
        {
            RawConnection connection(api->port());
            ASSERT_TRUE(connection.connected());
            connection.send(c.bytes);  // the server may refuse before taking it all
            // Closes only the sending side: the server sees the end of the input, and the reply
            // can still be read.
            connection.finish_sending();
            const auto reply = connection.read_reply();
            EXPECT_EQ(reply ? reply->status : kNoReply, c.status);
        }
        const auto events = t.events.events();
        // Has to stop the test on failure, because back() below needs at least one event.
        ASSERT_EQ(events.size(), before + (c.reportArrives ? 1 : 0));
        // json(body) is a JSON string holding the text, not a parsed object: reports are passed on
        // unparsed.
        if (c.reportArrives) EXPECT_EQ(events.back().payload, json(body));
        EXPECT_TRUE(ping_answers());
    }
}

TEST_F(GameApiRobustnessTest, SlowClientsDoNotStarveAGame) {
    start();
    // RawConnection can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 150; ++i) {
        slow.push_back(std::make_unique<RawConnection>(api->port()));
        ASSERT_TRUE(slow.back()->connected());
        // Stops in the middle of the header name Host, so the service has to keep waiting for the
        // rest.
        ASSERT_TRUE(slow.back()->send("GET /auth HTTP/1.1\r\nHo"));
    }
    for (int round = 0; round < 3; ++round) {
        const auto reply = get("/auth");
        ASSERT_TRUE(reply) << "round " << round;
        EXPECT_EQ(reply->body, R"({"ok":true,"username":"alice","token":"tok"})");
        // No blank line ever follows, so these requests stay unfinished while each keeps showing
        // activity. The result of send is ignored: a slow connection that has been dropped is no
        // failure here.
        for (auto& connection : slow) connection->send("s");  // trickle one byte each
    }
}

TEST_F(GameApiRobustnessTest, IdleConnectionsAreDroppedAndTheirSlotsFreed) {
    // The limit equals the number of connections opened below, so not one slot is left for the
    // ping.
    start(GameApiLimits{.idleTimeoutSeconds = 1, .connectionLimit = 8});
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(api->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Every slot is held; the game's request waits in the queue until the idle
    // connections are dropped, then it is answered.
    EXPECT_TRUE(ping_answers());
    // False after a 10 second wait, far beyond the 1 second idle limit. This loop comes after the
    // first ping because that ping has to be sent while the slots are still taken.
    for (auto& connection : idle) EXPECT_TRUE(connection->closed_by_peer());
    EXPECT_TRUE(ping_answers());
}

}  // namespace
