// Two service instances on one PostgreSQL database serve the same players: a code
// mailed by one is confirmed on the other, friends, notifications, configuration,
// news and failed sign-ins are shared, and each instance mails through its own outbox.
// Runs only against the test PostgreSQL server.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "backend_process.hpp"
#include "http_client.hpp"
#include "sign_in_helpers.hpp"

namespace orv::backend::test {
namespace {

// Two services, a and b, run side by side on one database with the same admin key and the same
// limit of three failed sign-ins per account. Without the PostgreSQL server the tests are skipped
// and neither service starts.
class SharedDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestDatabase::postgresql()) GTEST_SKIP() << "needs the test PostgreSQL server";
        // Both services keep a share of this object. Each stops its process before it lets go of
        // its share, so the database is dropped only after both have ended.
        auto database = std::make_shared<TestDatabase>();
        BackendOptions options{.admin_key = "k", .extra_args = {"--account-attempts", "3"}, .database = database};
        a = std::make_unique<BackendProcess>(options);
        // The constructor returns once its service is listening, so b starts on a database that a
        // has already opened for service.
        b = std::make_unique<BackendProcess>(options);
    }
    std::unique_ptr<BackendProcess> a, b;

    // Registers on `start` and confirms on `finish`; returns the user record.
    nlohmann::json register_across(BackendProcess& start, BackendProcess& finish, const std::string& name) {
        std::string email = name + "@gmail.com";
        HttpReply reg = http_post(start.url() + "/auth/register",
                                  {{"username", name}, {"password", "password1"}, {"email", email}});
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns one. After a failure the flow goes on, with an empty temporary token if the
        // reply has none.
        EXPECT_EQ(reg.status, 200) << reg.body;
        // The code is read from the outbox of `start`, the instance that mailed it, while the
        // confirmation goes to `finish`.
        HttpReply ok = http_post(finish.url() + "/auth/confirm", {{"code", start.last_code(email)},
                                                                  {"token", reg.json().value("tempToken", "")},
                                                                  {"mode", "register"}});
        EXPECT_EQ(ok.status, 200) << ok.body;
        return ok.json().value("user", nlohmann::json::object());
    }
    static HttpReply post(const BackendProcess& on, const nlohmann::json& who, const std::string& path,
                          const nlohmann::json& body) {
        return http_post(on.url() + path, body, {bearer(who["token"])});
    }
    static nlohmann::json get(const BackendProcess& on, const nlohmann::json& who, const std::string& path,
                              const char* field) {
        HttpReply r = http_get(on.url() + path, {bearer(who["token"])});
        EXPECT_EQ(r.status, 200) << r.body;
        // A missing field comes back as null, so the caller's comparison fails instead of this
        // lookup.
        return r.json()[field];
    }
};

TEST_F(SharedDatabase, PlayersRegisteredOnOneInstanceAreServedByTheOther) {
    // The two registrations run in opposite directions, so each instance mails one code and
    // confirms the other's.
    nlohmann::json ann = register_across(*a, *b, "ann");
    nlohmann::json ben = register_across(*b, *a, "ben");
    EXPECT_EQ(a->outbox().size(), 1u);  // each instance mails through its own outbox
    EXPECT_EQ(b->outbox().size(), 1u);
    EXPECT_EQ(a->outbox()[0]["to"], "ann@gmail.com");

    // A name taken through one instance is taken on the other.
    EXPECT_EQ(http_post(b->url() + "/auth/register",
                        {{"username", "ann"}, {"password", "password1"}, {"email", "other@gmail.com"}}).status,
              409);

    // From here the steps switch instances on purpose: ann's request goes in on a, ben sees and
    // accepts it on b, marks it read on a, and the mark is checked on b. Tokens and notification
    // ids must therefore mean the same on both.
    ASSERT_EQ(post(*a, ann, "/friends/request", {{"toUsername", "ben"}}).status, 200);
    nlohmann::json notes = get(*b, ben, "/notifications", "notifications");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["from"], "ann");
    ASSERT_EQ(post(*b, ben, "/friends/accept", {{"fromUsername", "ann"}}).status, 200);
    ASSERT_EQ(post(*a, ben, "/notifications/read", {{"notifId", notes[0]["id"]}}).status, 200);
    EXPECT_EQ(get(*b, ben, "/notifications", "notifications")[0]["read"], true);
    nlohmann::json of_ann = get(*a, ann, "/friends", "friends");
    ASSERT_EQ(of_ann.size(), 1u);
    EXPECT_EQ(of_ann[0]["username"], "ben");
    EXPECT_EQ(of_ann[0]["online"], true);
    EXPECT_EQ(get(*a, ann, "/notifications", "notifications")[0]["type"], "friendAccepted");
}

TEST_F(SharedDatabase, ConfigurationNewsAndMaintenanceSavedOnOneShowOnTheOther) {
    // array() makes `games` an array although it has one element; bare braces would leave the kind
    // to be deduced from the contents.
    const nlohmann::json config = {{"games", nlohmann::json::array({{{"id", 9}, {"title", "Shared"}}})}};
    ASSERT_EQ(http_post(a->url() + "/admin/config", config, {"X-KZ-Key: k"}).status, 200);
    EXPECT_EQ(http_get(b->url() + "/config").json(), config);

    // News goes in on b and is read on a, the reverse of the configuration above, so sharing is
    // checked both ways.
    ASSERT_EQ(http_post(b->url() + "/admin/news", {{"title", "Общая"}, {"text", "Текст"}}, {"X-KZ-Key: k"}).status, 200);
    nlohmann::json articles = http_get(a->url() + "/news").json()["articles"];
    ASSERT_EQ(articles.size(), 3u);  // the two demo articles were stored once, not per instance
    // The article just added comes first, ahead of the demo articles.
    EXPECT_EQ(articles[0]["title"], "Общая");

    ASSERT_EQ(http_post(a->url() + "/admin/maintenance", {{"enabled", true}, {"message", "m"}}, {"X-KZ-Key: k"}).status, 200);
    EXPECT_EQ(http_get(b->url() + "/maintenance").json()["enabled"], true);
}

TEST_F(SharedDatabase, FailedSignInsOnBothInstancesCountTogether) {
    register_across(*a, *a, "cid");
    auto guess = [](const BackendProcess& on) {
        return http_post(on.url() + "/auth/login", {{"login", "cid"}, {"password", "wrong-pass"}}).status;
    };
    // Guesses alternate: a takes the first and third, b the second and fourth. With the limit of
    // three, the fourth is refused although b has seen just one failure itself; separate counters
    // would have answered 401.
    EXPECT_EQ(guess(*a), 401);
    EXPECT_EQ(guess(*b), 401);
    EXPECT_EQ(guess(*a), 401);
    EXPECT_EQ(guess(*b), 429);
    // The right password is refused as well, on the instance that took two of the three counted
    // failures.
    EXPECT_EQ(http_post(a->url() + "/auth/login", {{"login", "cid"}, {"password", "password1"}}).status, 429);
}

TEST_F(SharedDatabase, ConcurrentRequestsOfOnePlayerOnBothInstancesAllSucceed) {
    nlohmann::json dee = register_across(*a, *b, "dee");
    nlohmann::json eve = register_across(*b, *a, "eve");
    // Every request slides the same session row; conflicting transactions are run again.
    std::vector<std::future<std::vector<long>>> runs;
    // Each instance appears twice, giving four threads of 20 requests: 80 uses of dee's one
    // session, contending both within an instance and across the two.
    for (BackendProcess* on : {a.get(), b.get(), a.get(), b.get()}) {
        // `on` is copied because the loop variable changes; `dee` can be a reference because it
        // outlives the futures, whose destructors wait for threads started by std::async.
        runs.push_back(std::async(std::launch::async, [on, &dee] {
            std::vector<long> statuses;
            for (int i = 0; i < 10; ++i) {
                statuses.push_back(http_get(on->url() + "/friends", {bearer(dee["token"])}).status);
                statuses.push_back(http_get(on->url() + "/notifications", {bearer(dee["token"])}).status);
            }
            return statuses;
        }));
    }
    // Meanwhile friend requests cross between the instances.
    EXPECT_EQ(post(*a, dee, "/friends/request", {{"toUsername", "eve"}}).status, 200);
    EXPECT_EQ(post(*b, eve, "/friends/accept", {{"fromUsername", "dee"}}).status, 200);
    // get() waits for the thread and rethrows what it threw, so all runs are finished before the
    // last check.
    for (auto& run : runs)
        for (long status : run.get()) EXPECT_EQ(status, 200);
    // Exactly one friend: a transaction that was run again must not have stored the friendship
    // twice.
    EXPECT_EQ(get(*b, dee, "/friends", "friends").size(), 1u);
}

}  // namespace
}  // namespace orv::backend::test
