// Password hashing: every sign-in pays one argon2id check of the same cost, whether
// the name exists or not; the hashing pool is bounded, and a sign-in or registration
// that finds it full is answered 503 with Retry-After at once instead of waiting.
// The service's hashing gate (a test seam) shows which jobs ran and holds them.
#include <gtest/gtest.h>

#include <future>

#include "backend_process.hpp"
#include "http_client.hpp"
#include "service_hooks.hpp"
#include "sign_in_helpers.hpp"

namespace orv::backend::test {
namespace {

class PasswordCost : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service_hooks_built()) GTEST_SKIP() << "needs a test build (ORV_TEST_HOOKS)";
    }
    HashGate gate;
};

TEST_F(PasswordCost, UnknownNamesAndEmailsCostTheSameHashAsAWrongPassword) {
    gate.open();
    BackendProcess backend({.env = {gate.env()}});
    register_player(backend, "amy");
    int jobs = gate.started();
    ASSERT_EQ(gate.cost_of_job(jobs), "new");  // the registration hashed her password

    struct Case {
        const char* label;
        const char* login;
    } cases[] = {
        {"wrong password", "amy"},
        {"unknown name", "nobody"},
        {"unknown e-mail", "nobody@gmail.com"},
        {"empty name", ""},
    };
    std::string error, wrong_password_cost;
    for (const Case& c : cases) {
        HttpReply r = http_post(backend.url() + "/auth/login", {{"login", c.login}, {"password", "wrong-pass"}});
        EXPECT_EQ(r.status, 401) << c.label;
        if (error.empty()) error = r.json().value("error", "");
        EXPECT_EQ(r.json().value("error", ""), error) << c.label << ": the same answer";
        ASSERT_EQ(gate.started(), ++jobs) << c.label << ": one argon2id check";
        std::string cost = gate.cost_of_job(jobs);
        EXPECT_EQ(cost.rfind("$argon2id$", 0), 0u) << c.label << ": " << cost;
        if (wrong_password_cost.empty()) wrong_password_cost = cost;
        EXPECT_EQ(cost, wrong_password_cost) << c.label << ": the cost of a wrong password";
    }
}

TEST_F(PasswordCost, AFullHashingPoolAnswers503AtOnceAndFreesUpAfterwards) {
    BackendProcess backend({.extra_args = {"--hash-workers", "1"}, .env = {gate.env()}});
    auto held = std::async(std::launch::async, [&] {
        return http_post(backend.url() + "/auth/register",
                         {{"username", "bea"}, {"password", "password1"}, {"email", "bea@gmail.com"}});
    });
    ASSERT_TRUE(gate.wait_for_started(1));  // the only worker is now busy with bea

    struct Case {
        const char* label;
        const char* path;
        nlohmann::json body;
    } refused[] = {
        {"sign-in", "/auth/login", {{"login", "bea"}, {"password", "password1"}}},
        {"registration", "/auth/register", {{"username", "cal"}, {"password", "password1"}, {"email", "cal@gmail.com"}}},
    };
    for (const Case& c : refused) {
        HttpReply r = http_post(backend.url() + c.path, c.body);
        EXPECT_EQ(r.status, 503) << c.label << ": " << r.body;
        EXPECT_EQ(r.header("retry-after"), "1") << c.label;
        EXPECT_FALSE(r.json().value("error", "").empty()) << c.label;
    }
    EXPECT_EQ(gate.started(), 1) << "refused requests hashed nothing";
    // Requests that need no hashing are served meanwhile.
    EXPECT_EQ(http_get(backend.url() + "/config").status, 200);

    gate.open();
    EXPECT_EQ(held.get().status, 200);
    EXPECT_EQ(http_post(backend.url() + "/auth/register",
                        {{"username", "cal"}, {"password", "password1"}, {"email", "cal@gmail.com"}}).status,
              200);
}

}  // namespace
}  // namespace orv::backend::test
