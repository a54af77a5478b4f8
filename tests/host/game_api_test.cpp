/*
 * Runs a real LocalGameApi on a loopback port and checks what a game sees on the wire (status,
 * headers, exact body text) against what the launcher sees inside (recorded events and the
 * progress store). Requests go out as raw bytes, so the tests can send hosts, methods and framing
 * that an ordinary HTTP client would correct or refuse. The session in the TestContext decides who
 * is signed in, and a test changes it between requests while the service keeps running. The
 * restart and port tests build their own services, because they need two of them, one after the
 * other or side by side.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game_api/local_game_api.hpp"
#include "game_api_raw_client.hpp"
#include "platform/game_process.hpp"
#ifndef _WIN32
#include "held_game.hpp"
#endif
#include "test_support.hpp"

using namespace orv;
using namespace orv::test;
using nlohmann::json;

namespace {

// Replies are compared with these texts byte for byte, so key order and the absence of spaces are
// part of what is checked.
const std::string kPing = R"({"ok":true,"launcher":"ORV Launcher"})";
const std::string kNotFound = R"({"error":"Not found"})";
const std::string kNotSignedIn = R"({"ok":false,"error":"Не авторизован в ORV Launcher"})";
const std::string kNew = R"({"ok":true,"new":true})";
const std::string kAlreadyEarned = R"({"ok":true,"new":false,"reason":"already_earned"})";
const std::string kForbidden = R"({"error":"Forbidden"})";

// Applied to refusals and errors as well as to successes: a 403, 404 or 413 has to carry the same
// headers as a 200. The context names the failing request in the output.
void expect_service_headers(const RawReply& reply, const std::string& context) {
    SCOPED_TRACE(context);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "Content-Type");
    EXPECT_EQ(reply.header("content-type"), "application/json");
}

class GameApiTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test talks to a service that
    // did not start.
    void SetUp() override { ASSERT_TRUE(api.start()); }

    // Opens a fresh connection for each call. HEAD is passed on as headOnly, because its reply may
    // announce a length that no body follows. When no reply comes, the failure is recorded and an
    // empty reply with status 0 is returned, so the caller's own checks fail too instead of
    // reading an empty optional.
    RawReply request(const std::string& method, const std::string& target,
                     const std::string& body = {}, const std::string& extraHeaders = {}) {
        auto reply = raw_exchange(api.port(), request_text(method, target, api.port(), body, extraHeaders),
                                  method == "HEAD");
        EXPECT_TRUE(reply) << method << " " << target << ": no reply";
        return reply.value_or(RawReply{});
    }
    RawReply report(const std::string& body) { return request("POST", "/achievement", body); }
    // Counts recorded events of every name, so an expected zero also rules out events other than
    // achievements.
    std::size_t achievement_count() const { return t.events.events().size(); }

    // The order of these three members matters: the store uses the context's events, and the
    // service uses both. Destruction runs in reverse, so the service goes before what it refers
    // to.
    TestContext t;
    progress::Progress progress{t.events, {}};
    // Port 0 lets the system pick a free port, so tests can run beside each other and beside a
    // running launcher. The real number has to be read from api.port() after the start.
    LocalGameApi api{t.auth, t.events, GameApiLimits{.port = 0}, &progress};
};

TEST_F(GameApiTest, RoutesByExactMethodAndTargetPrefix) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        std::string body;
    };
    // The method has to match exactly, case included, while the target needs only to begin with
    // the route: "/pinger" and "/ping?x=1" both reach "/ping", but "/Ping" does not. OPTIONS gets
    // 204 for whatever target it names here. Being signed out is not an HTTP error: "/auth"
    // answers 200 with "ok" false.
    const std::vector<Case> cases = {
        {"GET", "/ping", 200, kPing},
        {"GET", "/ping?x=1", 200, kPing},
        {"GET", "/pinger", 200, kPing},
        {"GET", "/Ping", 404, kNotFound},
        {"GET", "/%70ing", 404, kNotFound},  // matched as sent, not decoded
        {"get", "/ping", 404, kNotFound},
        {"HEAD", "/ping", 404, ""},
        {"PUT", "/ping", 404, kNotFound},
        {"POST", "/ping", 404, kNotFound},
        {"GET", "/achievement", 404, kNotFound},
        {"GET", "/", 404, kNotFound},
        {"DELETE", "/auth", 404, kNotFound},
        {"GET", "/auth?who=me", 200, kNotSignedIn},
        {"OPTIONS", "/anything/at/all", 204, ""},
        {"OPTIONS", "/auth", 204, ""},
        {"OPTIONS", "*", 204, ""},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.method) + " " + c.target;
        const RawReply reply = request(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << label;
        EXPECT_EQ(reply.body, c.body) << label;
        expect_service_headers(reply, label);
    }
    EXPECT_EQ(achievement_count(), 0u);
}

TEST_F(GameApiTest, SignInReplyFollowsSetAndClear) {
    EXPECT_EQ(request("GET", "/auth").body, kNotSignedIn);

    t.auth.session.set(SignedInPlayer{"Игрок", "tok-123"});
    EXPECT_EQ(request("GET", "/auth").body, R"({"ok":true,"username":"Игрок","token":"tok-123"})");

    // An empty token still counts as signed in. The presence of a player decides, not the token's
    // content.
    t.auth.session.set(SignedInPlayer{"Игрок", ""});
    EXPECT_EQ(request("GET", "/auth").body, R"({"ok":true,"username":"Игрок","token":""})");

    t.auth.session.set(std::nullopt);
    EXPECT_EQ(request("GET", "/auth").body, kNotSignedIn);
}

TEST_F(GameApiTest, SignInReplyEscapesTextsAsJson) {
    // Covers the quote, the backslash, two control characters with short JSON escapes and one
    // without. The space after \x01 also ends the hex escape: without it the "e" of "end" would be
    // read as a third digit.
    const std::string name = "He said \"hi\"\\ \n\t\x01 end";
    t.auth.session.set(SignedInPlayer{name, "a\"b"});
    const RawReply reply = request("GET", "/auth");
    const json parsed = json::parse(reply.body);  // throws when the reply is not valid JSON
    EXPECT_EQ(parsed["username"], name);
    EXPECT_EQ(parsed["token"], "a\"b");
    EXPECT_EQ(parsed["ok"], true);
    // The space inside "He said" sits two characters after its "H". If it is the first space of
    // the whole reply, nothing before the name holds one.
    EXPECT_EQ(reply.body.find(' ', 0), reply.body.find("He said") + 2) << "no spaces outside texts";
}

TEST_F(GameApiTest, ReportsWithoutAnIdAreNewEveryTime) {
    t.auth.session.set(SignedInPlayer{"alice", ""});
    // An id counts only as a non-empty string in a JSON object. Numbers, null, an empty string, an
    // array that merely contains "id", plain text and an empty body are all accepted as reports
    // without one.
    const std::vector<std::string> bodies = {
        R"({"title":"First blood"})",
        R"({"id":"","title":"empty id"})",
        R"({"id":5})",
        R"({"id":null})",
        R"(["id","a1"])",
        "hello",
        "",
    };
    for (const auto& body : bodies) {
        // The second round shows that nothing was remembered from the first: an identical body is
        // new again and raises another event.
        for (int round = 0; round < 2; ++round) {
            const std::size_t before = achievement_count();
            const RawReply reply = report(body);
            EXPECT_EQ(reply.body, kNew) << body;
            // Emitted before the reply went out, so it is already recorded.
            ASSERT_EQ(achievement_count(), before + 1) << body;
            const auto event = t.events.events().back();
            EXPECT_EQ(event.name, "achievement");
            // json(body) wraps the text in a JSON string and does not parse it, so even "hello"
            // and the empty body compare as they were sent.
            EXPECT_EQ(event.payload, json(body)) << "payload is the body text as received";
        }
    }
}

TEST_F(GameApiTest, BodyThatIsNotUtf8CountsAsEmpty) {
    t.auth.session.set(SignedInPlayer{"alice", ""});
    // The bytes FF and FE occur nowhere in valid UTF-8, though the rest of the body is a proper
    // report with an id. The whole body is replaced by an empty text, not just the bad bytes, so
    // the id is lost with it.
    const std::string body = "{\"id\":\"a1\",\"title\":\"\xff\xfe\"}";
    EXPECT_EQ(report(body).body, kNew);
    ASSERT_EQ(achievement_count(), 1u);
    EXPECT_EQ(t.events.events()[0].payload, json(""));
    // The id inside the unreadable body was not remembered.
    EXPECT_EQ(report(R"({"id":"a1"})").body, kNew);
}

TEST_F(GameApiTest, EarnedIdsAreRememberedPerPlayer) {
    const std::string a1 = R"({"id":"a1","title":"Первый шаг","extra":{"k":[1,2]}})";
    auto sign_in = [&](const char* name) {
        t.auth.session.set(SignedInPlayer{name, "t"});
    };
    auto sign_out = [&] {
        t.auth.session.set(std::nullopt);
    };
    struct Step {
        std::function<void()> before;
        std::string reply;
        bool event;
    };
    // The steps build on each other and cannot be reordered: each reply depends on who reported a1
    // before. Only the three rows that answer "new" raise an event, one each for alice, bob and
    // carol.
    const std::vector<Step> steps = {
        {[&] { sign_in("alice"); }, kNew, true},
        {[] {}, kAlreadyEarned, false},
        {sign_out, kAlreadyEarned, false},  // not signed in: never new, never remembered
        {[&] { sign_in("bob"); }, kNew, true},
        {[] {}, kAlreadyEarned, false},
        {[&] { sign_in("alice"); }, kAlreadyEarned, false},
        {sign_out, kAlreadyEarned, false},
        {[&] { sign_in("carol"); }, kNew, true},  // carol's set was not filled while signed out
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].before();
        // Taken after the step's sign-in or sign-out, so the difference below comes from the
        // report alone.
        const std::size_t before = achievement_count();
        EXPECT_EQ(report(a1).body, steps[i].reply) << "step " << i;
        EXPECT_EQ(achievement_count(), before + (steps[i].event ? 1 : 0)) << "step " << i;
    }
    for (const auto& event : t.events.events()) EXPECT_EQ(event.payload, json(a1));
    // One entry per player, although alice reported a1 three times while signed in: repeats add
    // nothing, and reports made while signed out are credited to nobody.
    for (const char* player : {"alice", "bob", "carol"}) EXPECT_EQ(progress.achievements.count(player), 1u) << player;
    EXPECT_EQ(progress.achievements.count("dave"), 0u);

    // A report without an id while signed out is still new.
    sign_out();
    EXPECT_EQ(report(R"({"title":"x"})").body, kNew);
}

TEST_F(GameApiTest, RefusesRequestsFromWebPages) {
    const std::string port = std::to_string(api.port());
    // The token is a recognisable word, so that the check on refused replies would notice it if it
    // leaked.
    t.auth.session.set(SignedInPlayer{"alice", "secret"});
    struct Case {
        std::string request;
        int status;
    };
    // Builds the request by hand because request_text writes a valid Host of its own. Each header
    // passed in must bring its own line ending; a body is appended after the blank line.
    auto with_host = [](const std::string& method, const std::string& target, const std::string& headers) {
        return method + " " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
    };
    const std::vector<Case> cases = {
        {with_host("GET", "/auth", "Host: 127.0.0.1:" + port + "\r\n"), 200},
        {with_host("GET", "/auth", "Host: localhost:" + port + "\r\n"), 200},
        {with_host("GET", "/auth", "Host: LocalHost:" + port + "\r\n"), 200},
        {"GET /auth HTTP/1.0\r\n\r\n", 200},  // HTTP/1.0 without Host: a local program
        {with_host("GET", "/auth", "Host: evil.example:" + port + "\r\n"), 403},
        {with_host("GET", "/ping", "Host: evil.example:" + port + "\r\n"), 403},
        {with_host("OPTIONS", "/ping", "Host: evil.example\r\n"), 403},
        // Without the port, as some hand-written clients send it; a browser leaves the
        // port out only for the scheme's default port, where the service never listens.
        {with_host("GET", "/auth", "Host: 127.0.0.1\r\n"), 200},
        {with_host("GET", "/auth", "Host: localhost\r\n"), 200},
        {with_host("GET", "/auth", "Host: LOCALHOST\r\n"), 200},
        {with_host("GET", "/auth", "Host: 127.0.0.1:\r\n"), 403},
        {with_host("GET", "/auth", "Host: 127.0.0.2\r\n"), 403},
        {with_host("GET", "/auth", "Host: localhost.evil.example\r\n"), 403},
        {with_host("GET", "/auth", "Host: 127.0.0.1:1\r\n"), 403},
        {with_host("GET", "/auth", "Host: localhost:1\r\n"), 403},
        {with_host("GET", "/auth", "Host: localhost\r\nOrigin: http://localhost\r\n"), 403},
        {with_host("GET", "/auth", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://evil.example\r\n"), 403},
        {with_host("GET", "/auth", "Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n"), 403},
        {with_host("GET", "/auth?x", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n"), 403},
        {with_host("GET", "/ping", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://evil.example\r\n"), 200},
        {with_host("OPTIONS", "/auth", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://evil.example\r\n"), 204},
        {with_host("POST", "/achievement", "Host: evil.example\r\nContent-Length: 2\r\n").append("{}"), 403},
    };
    for (const auto& c : cases) {
        const auto reply = raw_exchange(api.port(), c.request);
        ASSERT_TRUE(reply) << c.request;
        EXPECT_EQ(reply->status, c.status) << c.request;
        if (c.status == 403) {
            EXPECT_EQ(reply->body, kForbidden) << c.request;
            EXPECT_EQ(reply->body.find("secret"), std::string::npos);
        }
        expect_service_headers(*reply, c.request);
    }
    EXPECT_EQ(achievement_count(), 0u) << "a refused report raises nothing";
}

TEST_F(GameApiTest, AnswersExpectContinueBeforeTheBody) {
    t.auth.session.set(SignedInPlayer{"alice", ""});
    const std::string body = R"({"id":"c1"})";
    // Both replies belong to one request, so the connection has to stay open between them, which
    // raw_exchange could not do.
    RawConnection connection(api.port());
    ASSERT_TRUE(connection.send("POST /achievement HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) +
                                "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n"));
    // Read before any of the body is sent. A service that waited for the body first would leave
    // this read to time out with no reply.
    const auto interim = connection.read_reply();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(connection.send(body));
    const auto reply = connection.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, kNew);
    ASSERT_EQ(achievement_count(), 1u);
    EXPECT_EQ(t.events.events()[0].payload, json(body));
}

TEST_F(GameApiTest, RefusesOversizedReportsWithoutAnEvent) {
    // The fixture sets nothing but the port, so this has to equal the service's default limit for
    // a body.
    const std::size_t limit = 64 * 1024;
    const std::string port = std::to_string(api.port());
    // Gives a valid JSON body of exactly the requested size: 10 characters of opening, the
    // filling, then 2 of closing. For 65536 that means 65524 times "x". The size must be at least
    // 12, or the subtraction wraps around and append throws.
    auto padded = [](std::size_t size) {
        std::string body = R"({"title":")";
        body.append(size - body.size() - 2, 'x');
        return body + "\"}";
    };

    // Exactly at the limit: accepted whole.
    EXPECT_EQ(report(padded(limit)).status, 200);
    ASSERT_EQ(achievement_count(), 1u);
    EXPECT_EQ(t.events.events()[0].payload.get<std::string>().size(), limit);

    // One byte over, announced by Content-Length.
    const RawReply over = report(padded(limit + 1));
    EXPECT_EQ(over.status, 413);
    expect_service_headers(over, "Content-Length over the limit");

    // Over the limit in chunks, with no length announced.
    const std::string big = padded(limit + 100);
    std::string chunked = "POST /achievement HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                          "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // Chunk sizes are written in hexadecimal. The 65636 bytes go out as eight chunks of 8000
    // (1f40) and one of 1636 (664). The first eight add up to 64000, still under the limit, so it
    // is the running total that has to be checked, not the size of a single chunk.
    for (std::size_t at = 0; at < big.size(); at += 8000) {
        const std::string piece = big.substr(at, 8000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const auto chunkedReply = raw_exchange(api.port(), chunked);
    ASSERT_TRUE(chunkedReply);
    EXPECT_EQ(chunkedReply->status, 413);
    expect_service_headers(*chunkedReply, "chunked over the limit");

    // Refused before the body is sent: no 100 Continue first.
    RawConnection connection(api.port());
    ASSERT_TRUE(connection.send("POST /achievement HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nExpect: 100-continue\r\nContent-Length: 1000000\r\n\r\n"));
    // read_reply would hand back an interim 100 as a reply of its own, so a 413 here proves that
    // none came before it.
    const auto early = connection.read_reply();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 413);

    // The one event is that of the report exactly at the limit; the three refused ones added
    // nothing.
    EXPECT_EQ(achievement_count(), 1u);
    EXPECT_EQ(request("GET", "/ping").body, kPing);
}

TEST_F(GameApiTest, ServesSeveralRequestsOnOneConnection) {
    RawConnection connection(api.port());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
    // All three requests leave in a single write, before any reply is read. The service must cut
    // the second body at 5 bytes, or the following GET would be swallowed as part of it, and must
    // answer in the order of the requests. Bytes of later replies wait in the connection's buffer
    // for the next read_reply.
    ASSERT_TRUE(connection.send("GET /ping HTTP/1.1\r\n" + host + "\r\n" +
                                "POST /achievement HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello" +
                                "GET /nope HTTP/1.1\r\n" + host + "\r\n"));
    const std::vector<std::pair<int, std::string>> expected = {{200, kPing}, {200, kNew}, {404, kNotFound}};
    for (const auto& [status, body] : expected) {
        const auto reply = connection.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(reply->body, body);
    }
    ASSERT_EQ(achievement_count(), 1u);
    EXPECT_EQ(t.events.events()[0].payload, json("hello"));
}

// Earned achievements are kept in achievements.json: after a restart of the launcher
// a game that reports one again hears "not new" and raises no pop-up.
TEST(GameApiRestart, AnEarnedAchievementIsNotNewAfterARestart) {
    TempDir tmp;
    const std::string a1 = R"({"id":"a1","title":"Первый ряд","desc":"Сложить ряд","icon":"🧩","gameId":7})";
    // One call is one life of the launcher: a store on the shared folder and a service on top,
    // both destroyed on return. The next call therefore knows only what the first one left in the
    // folder. The callback receives a function that sends a report and returns the reply's body,
    // and the store for direct checks.
    auto launcher = [&](TestContext& t, auto&& use) {
        progress::ProgressOptions options;
        options.folder = tmp.path();
        progress::Progress progress(t.events, options);
        LocalGameApi api(t.auth, t.events, GameApiLimits{.port = 0}, &progress);
        ASSERT_TRUE(api.start());
        use([&](const std::string& body) {
            const auto reply = raw_exchange(api.port(), request_text("POST", "/achievement", api.port(), body));
            return reply ? reply->body : std::string("no reply");
        }, progress);
    };
    {
        TestContext t;
        t.auth.session.set(SignedInPlayer{"alice", "t"});
        launcher(t, [&](auto report, progress::Progress&) {
            EXPECT_EQ(report(a1), kNew);
            EXPECT_EQ(report(a1), kAlreadyEarned);
        });
        EXPECT_EQ(t.events.events().size(), 1u);
    }
    // A new context starts with no recorded events, so the counts below cover the second life
    // alone.
    TestContext t;
    t.auth.session.set(SignedInPlayer{"alice", "t"});
    launcher(t, [&](auto report, progress::Progress& progress) {
        EXPECT_EQ(report(a1), kAlreadyEarned) << "remembered across the restart";
        EXPECT_EQ(report(R"({"id":"a1","gameId":8})"), kNew) << "the same id in another game";
        // The list is limited to game 7, so it holds one entry although alice now has a1 in game 8
        // as well. The report's "desc" is kept under "description".
        const json kept = progress.achievements.list("alice", 7);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0]["title"], "Первый ряд");
        EXPECT_EQ(kept[0]["description"], "Сложить ряд");
        t.auth.session.set(SignedInPlayer{"bob", "t"});
        EXPECT_EQ(report(a1), kNew) << "another player";
    });
    // One event for alice's game 8 and one for bob. The repeated a1 of game 7 raised none.
    ASSERT_EQ(t.events.events().size(), 2u);
    EXPECT_EQ(t.events.events()[0].payload, json(R"({"id":"a1","gameId":8})")) << "the pop-up's payload is unchanged";
    const json file = json::parse(std::ifstream(tmp.path() / "achievements.json"));
    // An achievement is identified by player, game and id together, which gives three entries:
    // alice in game 7, alice in game 8 and bob in game 7. The oldest comes first and has kept its
    // icon.
    ASSERT_EQ(file["earned"].size(), 3u);
    EXPECT_EQ(file["earned"][0]["icon"], "🧩");
#ifndef _WIN32
    // Only the owner may read and write the file (mode 0600). The mask drops special bits such as
    // set-user-ID before the comparison.
    EXPECT_EQ(std::filesystem::status(tmp.path() / "achievements.json").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

#ifndef _WIN32
// A report without a gameId belongs to the running game started last.
TEST_F(GameApiTest, AReportBelongsToTheRunningGameStartedLast) {
    TempDir tmp;
    // A real process is needed, because the store follows the game by its process identity and has
    // to notice by itself when it ends.
    HeldGame game(tmp.path() / "Neon Racer", HeldGame::Shape::Waits);
    platform::ProcessIdentity process;
    ASSERT_EQ(platform::start_detached(game.program(), process), 0);
    // Must come before the report: this is what makes game 3 the running game that a report
    // without a gameId is credited to.
    progress.playtime.started(3, "alice", process, game.folder());
    t.auth.session.set(SignedInPlayer{"alice", "t"});
    EXPECT_EQ(report(R"({"id":"finish"})").body, kNew);
    EXPECT_EQ(progress.achievements.list("alice", 3).size(), 1u);
    game.release();
    // The end of the game is noticed some time after release(), so the test waits for the event;
    // without that the next report could still be credited to game 3. The name is compared first
    // because an achievement's payload is a plain string, and looking up "running" in it would
    // throw.
    ASSERT_TRUE(t.events.wait_for([](const auto& list) {
        return std::any_of(list.begin(), list.end(), [](const auto& e) {
            return e.name == "playtime_changed" && e.payload["running"] == false;
        });
    }));
    EXPECT_EQ(progress.playtime.latest_running_game(), std::nullopt);
    // The same id is new once more because it now belongs to no game. The repeat after it shows
    // that such reports are remembered too.
    EXPECT_EQ(report(R"({"id":"finish"})").body, kNew) << "with no game running it is kept apart from game 3";
    EXPECT_EQ(report(R"({"id":"finish"})").body, kAlreadyEarned);
}
#endif

TEST(GameApiStart, PortAlreadyTakenDoesNotStartAndHarmsNothing) {
    TestContext t;
    // No progress store is passed here: the service starts and answers "/ping" without one.
    LocalGameApi first(t.auth, t.events, GameApiLimits{.port = 0});
    ASSERT_TRUE(first.start());

    LocalGameApi second(t.auth, t.events, GameApiLimits{.port = first.port()});
    EXPECT_FALSE(second.start());
    // A failed start leaves the port at 0, not at the number that was asked for, so a caller
    // cannot mistake the other service's port for its own.
    EXPECT_EQ(second.port(), 0);

    const auto reply = raw_exchange(first.port(), request_text("GET", "/ping", first.port()));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kPing);
}

}  // namespace
