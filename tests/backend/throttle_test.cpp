// Throttling of sign-in guesses: past the per-account or per-address limit the service
// answers 429 with Retry-After and the fixed text, without checking the password;
// registrations and wrong codes share the per-address limit; once the window has
// passed (the test moves the service's clock) a correct sign-in works again.
#include <gtest/gtest.h>

#include <regex>

#include "backend_process.hpp"
#include "http_client.hpp"
#include "service_hooks.hpp"
#include "sign_in_helpers.hpp"

namespace orv::backend::test {
namespace {

using namespace std::chrono_literals;

// The client address a request counts against, given through a trusted proxy.
HeaderList from(const std::string& address) { return {"X-Forwarded-For: " + address}; }

// A 429 reply with Retry-After N (1..window) and exactly the text naming N.
void expect_throttled(const HttpReply& r, int window, const std::string& label) {
    EXPECT_EQ(r.status, 429) << label << ": " << r.body;
    std::string after = r.header("retry-after");
    ASSERT_TRUE(std::regex_match(after, std::regex("[0-9]+"))) << label << ": Retry-After \"" << after << "\"";
    int seconds = std::stoi(after);
    EXPECT_GE(seconds, 1) << label;
    EXPECT_LE(seconds, window) << label;
    EXPECT_EQ(r.json().value("error", ""), "Слишком много попыток. Повторите через " + after + " с") << label;
}

class Throttle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service_hooks_built()) GTEST_SKIP() << "needs a test build (ORV_TEST_HOOKS)";
    }
    TestClock clock;

    std::unique_ptr<BackendProcess> start(int account_attempts, int address_attempts) {
        return std::make_unique<BackendProcess>(BackendOptions{
            .extra_args = {"--throttle-window", "60", "--account-attempts", std::to_string(account_attempts),
                           "--address-attempts", std::to_string(address_attempts), "--trusted-proxy", "127.0.0.1"},
            .env = {clock.env()}});
    }
    static HttpReply login(const BackendProcess& b, const std::string& who, const std::string& password,
                           const std::string& address = "198.51.100.1") {
        return http_post(b.url() + "/auth/login", {{"login", who}, {"password", password}}, from(address));
    }
};

TEST_F(Throttle, PerAccountFailuresLeadTo429UntilTheWindowHasPassed) {
    auto backend = start(3, 1000);
    register_player(*backend, "tom");
    register_player(*backend, "una");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login(*backend, "tom", "wrong-pass").status, 401) << "guess " << i + 1;

    // Now even the right password is refused, by name and by e-mail, from any address.
    expect_throttled(login(*backend, "tom", "password1"), 60, "right password");
    expect_throttled(login(*backend, "TOM@gmail.com", "password1", "203.0.113.9"), 60, "by e-mail, elsewhere");
    EXPECT_TRUE(backend->outbox().size() == 2u) << "no code was mailed";
    // Another account from the same address is not affected.
    EXPECT_EQ(login(*backend, "una", "password1").status, 200);

    // An unknown name is throttled exactly like a known one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login(*backend, "ghost", "wrong-pass").status, 401);
    expect_throttled(login(*backend, "ghost", "wrong-pass"), 60, "unknown name");

    clock.advance(61s);
    HttpReply later = login(*backend, "tom", "password1");
    ASSERT_EQ(later.status, 200) << later.body;
    EXPECT_EQ(http_post(backend->url() + "/auth/confirm",
                        {{"code", backend->last_code("tom@gmail.com")}, {"token", later.json()["tempToken"]}, {"mode", "login"}})
                  .status,
              200);
}

TEST_F(Throttle, RetryAfterCountsDownWithTheOldestFailure) {
    auto backend = start(2, 1000);
    register_player(*backend, "vic");
    EXPECT_EQ(login(*backend, "vic", "wrong-pass").status, 401);
    clock.advance(20s);
    EXPECT_EQ(login(*backend, "vic", "wrong-pass").status, 401);
    HttpReply first = login(*backend, "vic", "password1");
    expect_throttled(first, 60, "after two failures");
    EXPECT_LE(std::stoi(first.header("retry-after")), 40);  // the first failure is 20 s old
    clock.advance(41s);  // the first failure has left the window, the second not
    EXPECT_EQ(login(*backend, "vic", "password1").status, 200);
}

TEST_F(Throttle, SignInRegistrationAndCodesShareThePerAddressLimit) {
    auto backend = start(1000, 4);
    register_player(*backend, "wes");  // from 127.0.0.1 itself, not the addresses below
    const std::string here = "198.51.100.7";
    std::string temp = http_post(backend->url() + "/auth/register",
                                 {{"username", "xena"}, {"password", "password1"}, {"email", "xena@gmail.com"}}, from(here))
                           .json()
                           .value("tempToken", "");
    ASSERT_FALSE(temp.empty());                                                 // 1: a registration
    EXPECT_EQ(login(*backend, "wes", "wrong-pass", here).status, 401);          // 2: a failed sign-in
    std::string code = backend->last_code("xena@gmail.com");
    std::string wrong = code == "0000" ? "1111" : "0000";
    EXPECT_EQ(http_post(backend->url() + "/auth/confirm", {{"code", wrong}, {"token", temp}, {"mode", "register"}}, from(here)).status,
              400);                                                             // 3: a wrong code
    EXPECT_EQ(http_post(backend->url() + "/auth/register",
                        {{"username", "wes"}, {"password", "password1"}, {"email", "w2@gmail.com"}}, from(here)).status,
              409);                                                             // 4: a taken name

    struct Case {
        const char* label;
        const char* path;
        nlohmann::json body;
    } refused[] = {
        {"sign-in", "/auth/login", {{"login", "wes"}, {"password", "password1"}}},
        {"registration", "/auth/register", {{"username", "yan"}, {"password", "password1"}, {"email", "yan@gmail.com"}}},
        {"right code", "/auth/confirm", {{"code", code}, {"token", temp}, {"mode", "register"}}},
    };
    std::size_t mails = backend->outbox().size();
    for (const Case& c : refused) expect_throttled(http_post(backend->url() + c.path, c.body, from(here)), 60, c.label);
    EXPECT_EQ(backend->outbox().size(), mails);

    // Other addresses go on as before.
    EXPECT_EQ(login(*backend, "wes", "password1", "198.51.100.8").status, 200);

    clock.advance(61s);
    HttpReply code_now = http_post(backend->url() + "/auth/confirm", {{"code", code}, {"token", temp}, {"mode", "register"}}, from(here));
    EXPECT_EQ(code_now.status, 200) << code_now.body;
    EXPECT_EQ(login(*backend, "wes", "password1", here).status, 200);
}

TEST_F(Throttle, IPv6ClientsCountByTheirNetworkAndMappedIPv4AsIPv4) {
    auto backend = start(1000, 2);
    register_player(*backend, "ivy");
    EXPECT_EQ(login(*backend, "ivy", "wrong-pass", "2001:db8:1:2::1").status, 401);
    EXPECT_EQ(login(*backend, "ivy", "wrong-pass", "2001:db8:1:2:ffff::9").status, 401);
    expect_throttled(login(*backend, "ivy", "password1", "2001:db8:1:2::77"), 60, "same /64");
    EXPECT_EQ(login(*backend, "ivy", "wrong-pass", "2001:db8:1:3::1").status, 401);  // another /64

    EXPECT_EQ(login(*backend, "ivy", "wrong-pass", "::ffff:198.51.100.3").status, 401);
    EXPECT_EQ(login(*backend, "ivy", "wrong-pass", "198.51.100.3").status, 401);
    expect_throttled(login(*backend, "ivy", "password1", "198.51.100.3"), 60, "mapped IPv4");
}

TEST_F(Throttle, ForwardedAddressesCountOnlyBehindATrustedProxy) {
    // Without --trusted-proxy a client cannot escape its limit by naming other addresses.
    BackendProcess backend({.extra_args = {"--address-attempts", "3", "--account-attempts", "1000"}, .env = {clock.env()}});
    register_player(backend, "zed");  // the registration counts as the first attempt
    EXPECT_EQ(login(backend, "zed", "wrong-pass", "192.0.2.1").status, 401);
    EXPECT_EQ(login(backend, "zed", "wrong-pass", "192.0.2.2").status, 401);
    expect_throttled(login(backend, "zed", "password1", "192.0.2.3"), 60, "spoofed address");
}

}  // namespace
}  // namespace orv::backend::test
