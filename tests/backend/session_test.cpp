// Sessions end: a bearer token unused for the session lifetime gets 401 with a JSON
// error on every bearer endpoint, as does an unknown token; each use starts the
// lifetime again. The test moves the service's clock instead of waiting.
#include <gtest/gtest.h>

#include "backend_process.hpp"
#include "http_client.hpp"
#include "service_hooks.hpp"
#include "sign_in_helpers.hpp"

namespace orv::backend::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a freshly started service whose sessions last 60 s and whose clock the test
// controls, so steps such as 40 s and 61 s fall on a known side of the limit.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service_hooks_built()) GTEST_SKIP() << "needs a test build (ORV_TEST_HOOKS)";
        backend = std::make_unique<BackendProcess>(
            BackendOptions{.extra_args = {"--session-lifetime", "60"}, .env = {clock.env()}});
    }
    // Declared before the service so that it is destroyed after it: the clock's file stays in
    // place until the process has stopped.
    TestClock clock;
    std::unique_ptr<BackendProcess> backend;

    // The request is itself a use of the token: a 200 starts the lifetime again, so where a test
    // calls this changes what later checks see.
    long status_with(const std::string& token) {
        return http_get(backend->url() + "/notifications", {bearer(token)}).status;
    }
    // A second session of a registered player.
    std::string sign_in_again(const std::string& name) {
        // The login reply carries only a temporary token; the session token comes from the confirm
        // call, which needs that token together with the mailed code.
        HttpReply r = http_post(backend->url() + "/auth/login", {{"login", name}, {"password", "password1"}});
        HttpReply ok = http_post(backend->url() + "/auth/confirm", {{"code", backend->last_code(name + "@gmail.com")},
                                                                    {"token", r.json().value("tempToken", "")},
                                                                    {"mode", "login"}});
        return ok.json()["user"].value("token", "");
    }
};

TEST_F(Sessions, ExpiredAndUnknownTokensGet401WithAJsonErrorOnEveryBearerEndpoint) {
    nlohmann::json ann = register_player(*backend, "ann");
    register_player(*backend, "ben");
    std::string expired = ann["token"];
    // One second past the 60 s lifetime, counted from registration, since ann's token has not been
    // used in between.
    clock.advance(61s);
    struct Endpoint {
        const char* method;
        const char* path;
        // A null body marks a request that is sent without one; the loop below turns it into an
        // empty string.
        nlohmann::json body;
    } endpoints[] = {
        {"GET", "/notifications", nullptr},
        {"POST", "/notifications/read", {{"notifId", 1}}},
        {"GET", "/friends", nullptr},
        {"POST", "/friends/request", {{"toUsername", "ben"}}},
        {"POST", "/friends/accept", {{"fromUsername", "ben"}}},
        {"POST", "/friends/reject", {{"fromUsername", "ben"}}},
        {"POST", "/friends/remove", {{"friendUsername", "ben"}}},
    };
    for (const Endpoint& e : endpoints) {
        // Three ways to be refused: a token that was valid once, 64 letters that were never
        // issued, and the empty string, which stands for sending no Authorization header.
        for (const std::string& token : {expired, std::string(64, 'f'), std::string("")}) {
            std::string label = std::string(e.method) + " " + e.path + " with token \"" + token.substr(0, 8) + "\"";
            HeaderList headers = {"Content-Type: application/json"};
            if (!token.empty()) headers.push_back(bearer(token));
            HttpReply r = http(e.method, backend->url() + e.path, e.body.is_null() ? "" : e.body.dump(), headers);
            EXPECT_EQ(r.status, 401) << label << ": " << r.body;
            EXPECT_EQ(r.header("content-type"), "application/json") << label;
            EXPECT_FALSE(r.json().value("error", "").empty()) << label;
        }
    }
    // Signing in again gives working sessions, and the refused requests did nothing.
    EXPECT_EQ(status_with(sign_in_again("ann")), 200);
    // Ben's empty list shows that ann's refused friend request stored nothing: an accepted one
    // would have left him a notification.
    HttpReply notes = http_get(backend->url() + "/notifications", {bearer(sign_in_again("ben"))});
    ASSERT_EQ(notes.status, 200);
    EXPECT_TRUE(notes.json()["notifications"].empty());
}

TEST_F(Sessions, EachUseStartsTheLifetimeAgain) {
    nlohmann::json cid = register_player(*backend, "cid");
    std::string used = cid["token"];
    // The same player holds two sessions, which shows that the lifetime belongs to the token:
    // using one must not keep the other alive.
    std::string idle = sign_in_again("cid");
    ASSERT_FALSE(idle.empty());

    clock.advance(40s);
    EXPECT_EQ(status_with(used), 200);
    clock.advance(40s);  // 80 s since sign-in, 40 s since the last use
    EXPECT_EQ(status_with(used), 200);
    EXPECT_EQ(status_with(idle), 401);  // never used for 80 s
    // The last use was at 80 s, so the session would have run until 140 s; the clock now stands at
    // 141 s.
    clock.advance(61s);
    EXPECT_EQ(status_with(used), 401);
}

// Stands outside the fixture because the fixture passes --session-lifetime, which would hide the
// default.
TEST(SessionLifetime, DefaultsToThirtyDays) {
    if (!service_hooks_built()) GTEST_SKIP() << "needs a test build (ORV_TEST_HOOKS)";
    TestClock clock;
    BackendProcess backend({.env = {clock.env()}});
    std::string token = register_player(backend, "dan")["token"];
    // A minute short of 30 days leaves room for the real time the test itself takes.
    clock.advance(std::chrono::hours(24 * 30) - 60s);
    EXPECT_EQ(http_get(backend.url() + "/friends", {bearer(token)}).status, 200);
    // Counted from the request above, which started the 30 days again, not from the registration.
    clock.advance(std::chrono::hours(24 * 30) + 1s);
    EXPECT_EQ(http_get(backend.url() + "/friends", {bearer(token)}).status, 401);
}

}  // namespace
}  // namespace orv::backend::test
