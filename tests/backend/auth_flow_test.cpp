// Two-step sign-in: register or log in, read the mailed code from the outbox, confirm,
// then use the bearer token.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend_process.hpp"
#include "http_client.hpp"
#include "sign_in_helpers.hpp"

namespace orv::backend::test {
namespace {

// GoogleTest builds a new fixture object for each test, so every TEST_F starts with its own
// backend. Signing in takes two calls: login() yields the temporary token, and confirm() exchanges
// it, together with the mailed code, for a session.
class AuthFlow : public ::testing::Test {
protected:
    BackendProcess backend;
    std::string url(const std::string& path) const { return backend.url() + path; }

    // Logs in and returns the temporary token.
    std::string login(const std::string& login, const std::string& password = "password1") {
        HttpReply r = http_post(url("/auth/login"), {{"login", login}, {"password", password}});
        // EXPECT is used because ASSERT needs a function returning void. A failed login is
        // therefore recorded and the helper goes on, giving an empty token when the reply has
        // none.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("tempToken", "");
    }
    HttpReply confirm(const std::string& code, const std::string& token, const std::string& mode = "login") {
        return http_post(url("/auth/confirm"), {{"code", code}, {"token", token}, {"mode", mode}});
    }
    // Yields a code sure to differ from the given one yet still four digits long: 0000 gives 1111,
    // and 4821 gives 0000. A refusal then comes from the value, not the form.
    static std::string wrong(const std::string& code) { return code == "0000" ? "1111" : "0000"; }
};

TEST_F(AuthFlow, RegisterConfirmAndUseTheBearerToken) {
    HttpReply reg = http_post(url("/auth/register"),
                              {{"username", "alice_1"}, {"password", "password1"}, {"email", "alice@gmail.com"}});
    ASSERT_EQ(reg.status, 200) << reg.body;
    std::string temp = reg.json()["tempToken"];
    EXPECT_EQ(temp.size(), 64u);

    auto mails = backend.outbox();
    // ASSERT stops the test here if the outbox is empty, since mails[0] below would be out of
    // range.
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["to"], "alice@gmail.com");
    EXPECT_EQ(mails[0]["username"], "alice_1");
    std::string code = mails[0]["code"];
    EXPECT_EQ(code.size(), 4u);

    // The mode has to name the step that issued the token, so the helper's default of login would
    // not do here.
    HttpReply ok = confirm(code, temp, "register");
    ASSERT_EQ(ok.status, 200) << ok.body;
    nlohmann::json user = ok.json()["user"];
    EXPECT_EQ(user["username"], "alice_1");
    EXPECT_EQ(user["email"], "alice@gmail.com");
    EXPECT_EQ(user["id"].get<std::string>().size(), 6u);
    EXPECT_EQ(ok.json()["userId"], user["id"]);
    for (const char* field : {"displayName", "color", "avatarUrl"}) EXPECT_TRUE(user.contains(field)) << field;
    std::string token = user["token"];
    EXPECT_EQ(token.size(), 64u);

    HttpReply friends = http_get(url("/friends"), {bearer(token)});
    EXPECT_EQ(friends.status, 200);
    // A new account must get an empty array; a missing field or null would fail this comparison.
    EXPECT_EQ(friends.json()["friends"], nlohmann::json::array());

    // The temporary token is spent once confirmed.
    EXPECT_EQ(confirm(code, temp, "register").status, 400);
    // Neither the token nor the password is stored as given.
    std::string db = backend.stored_text();
    ASSERT_NE(db.find("alice@gmail.com"), std::string::npos);  // the search itself works
    EXPECT_EQ(db.find(token), std::string::npos);
    EXPECT_EQ(db.find("password1"), std::string::npos);
}

TEST_F(AuthFlow, LoginByEmailInAnyCaseOrByNameGivesAWorkingSession) {
    nlohmann::json first = register_player(backend, "bob");
    // One pass signs in by e-mail in mixed case, the other by name, and both wrap the login in
    // blanks. The backend thus has to trim it and ignore the case of the address.
    for (std::string who : {"BOB@Gmail.com", "bob"}) {
        HttpReply r = http_post(url("/auth/login"), {{"login", "  " + who + " "}, {"password", "password1"}});
        ASSERT_EQ(r.status, 200) << who << ": " << r.body;
        EXPECT_EQ(r.json()["username"], "bob");
        EXPECT_EQ(r.json()["email"], "bob@gmail.com");
        // Each pass fetches the newest code, because every login has its own temporary token and
        // code. The address is the same in both passes, as the mail goes to the account's stored
        // address even when the player typed a name.
        HttpReply ok = confirm(backend.last_code("bob@gmail.com"), r.json()["tempToken"]);
        ASSERT_EQ(ok.status, 200) << ok.body;
        EXPECT_EQ(ok.json()["user"]["id"], first["id"]);
        // A new login must issue a new token rather than hand out the first one again, while the
        // user id stays the same.
        EXPECT_NE(ok.json()["user"]["token"], first["token"]);
        EXPECT_EQ(http_get(url("/notifications"), {bearer(ok.json()["user"]["token"])}).status, 200);
    }
    // The first session stays valid next to the new ones.
    EXPECT_EQ(http_get(url("/notifications"), {bearer(first["token"])}).status, 200);
}

TEST_F(AuthFlow, WrongPasswordOrUnknownUserIsRefusedWithoutMail) {
    register_player(backend, "carol");
    // Counted after register_player(), whose own registration sends mail. Comparing with this
    // number isolates what the refused logins do.
    std::size_t mails = backend.outbox().size();
    // The first pair has a real name with a wrong password, the second an unknown name. Both
    // expect 401, so the status does not tell which part was wrong.
    for (auto [login, password] : {std::pair{"carol", "password2"}, std::pair{"nobody", "password1"}}) {
        HttpReply r = http_post(url("/auth/login"), {{"login", login}, {"password", password}});
        EXPECT_EQ(r.status, 401) << login;
        EXPECT_FALSE(r.json().value("error", "").empty());
    }
    EXPECT_EQ(backend.outbox().size(), mails);
}

TEST_F(AuthFlow, RegistrationRefusesTakenNamesAndEmailsAndBadFields) {
    register_player(backend, "dave");
    // Each row breaks one rule and keeps its other fields acceptable, so the status can be put
    // down to that rule: 409 for a name or address already in use, 400 for a malformed field.
    struct Case {
        const char* username;
        const char* password;
        const char* email;
        long status;
    } cases[] = {
        {"dave", "password1", "other@gmail.com", 409},       // name taken
        {"dave2", "password1", "DAVE@gmail.com", 409},       // e-mail taken, any case
        {"toolongname", "password1", "x1@gmail.com", 400},   // 11 characters
        {"bad-name", "password1", "x2@gmail.com", 400},      // outside [A-Za-z0-9_]
        {"shortpw", "pass123", "x3@gmail.com", 400},         // 7 characters
        {"longpw", "123456789012345678901", "x4@gmail.com", 400},  // 21 characters
        {"bademail", "password1", "not-an-address", 400},
    };
    std::size_t mails = backend.outbox().size();
    for (const Case& c : cases) {
        HttpReply r = http_post(url("/auth/register"),
                                {{"username", c.username}, {"password", c.password}, {"email", c.email}});
        EXPECT_EQ(r.status, c.status) << c.username << ": " << r.body;
        EXPECT_FALSE(r.json().value("error", "").empty()) << c.username;
    }
    // One comparison covers all seven rows: no refused registration may have mailed a code.
    EXPECT_EQ(backend.outbox().size(), mails);
    // Limits themselves are accepted: 10-character name, 8- and 20-character passwords.
    EXPECT_EQ(http_post(url("/auth/register"), {{"username", "abcdefghij"}, {"password", "12345678"}, {"email", "y1@gmail.com"}}).status, 200);
    // This password has 20 characters but 34 bytes in UTF-8, as its 14 Cyrillic letters take two
    // bytes each. It passes only if the limit counts characters and not bytes.
    EXPECT_EQ(http_post(url("/auth/register"), {{"username", "u_2"}, {"password", "пароль_из_20_знаков!"}, {"email", "y2@gmail.com"}}).status, 200);
}

TEST_F(AuthFlow, WrongCodeIsRefusedAndTheRightOneStillWorks) {
    register_player(backend, "erin");
    std::string temp = login("erin");
    std::string code = backend.last_code("erin@gmail.com");
    // One wrong try must not spend the token: the same token with the right code succeeds at the
    // end of the test.
    HttpReply bad = confirm(wrong(code), temp);
    EXPECT_EQ(bad.status, 400);
    EXPECT_FALSE(bad.json().value("error", "").empty());
    EXPECT_EQ(confirm(code, temp).status, 200);
}

TEST_F(AuthFlow, FiveWrongCodesBurnTheTemporaryToken) {
    register_player(backend, "frank");
    std::string temp = login("frank");
    std::string code = backend.last_code("frank@gmail.com");
    // These five tries use up the token. The sixth call below sends the correct code and must
    // still be refused, which a plain wrong-code check would not explain.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(confirm(wrong(code), temp).status, 400) << "try " << i + 1;
    HttpReply burned = confirm(code, temp);
    EXPECT_EQ(burned.status, 400);
    EXPECT_FALSE(burned.json().contains("user"));
}

TEST_F(AuthFlow, ConfirmNeedsAKnownTokenAndTheMatchingMode) {
    register_player(backend, "gina");
    std::string temp = login("gina");
    std::string code = backend.last_code("gina@gmail.com");
    // This body leaves the token field out altogether, whereas the next call sends a token of the
    // usual 64 characters that was never issued.
    EXPECT_EQ(http_post(url("/auth/confirm"), {{"code", code}, {"mode", "login"}}).status, 400);
    EXPECT_EQ(confirm(code, std::string(64, 'a')).status, 400);
    // A token from a login must not confirm a registration. The refusal also leaves it usable, as
    // the last line succeeds with the same code and token once the mode is right.
    EXPECT_EQ(confirm(code, temp, "register").status, 400);
    EXPECT_EQ(confirm(code, temp, "login").status, 200);
}

// A plain TEST, because the backend needs its own argument: a code lifetime of one second.
TEST(AuthExpiry, ACodePastItsLifetimeIsRefused) {
    BackendProcess backend({.extra_args = {"--code-lifetime", "1"}});
    HttpReply reg = http_post(backend.url() + "/auth/register",
                              {{"username", "hank"}, {"password", "password1"}, {"email", "hank@gmail.com"}});
    ASSERT_EQ(reg.status, 200);
    // Waiting 2.1 seconds for a lifetime of one leaves room for clocks kept in whole seconds,
    // where a code could seem valid for almost two. A shorter wait could make the test fail now
    // and then.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    HttpReply late = http_post(backend.url() + "/auth/confirm",
                               {{"code", backend.last_code("hank@gmail.com")},
                                {"token", reg.json()["tempToken"]},
                                {"mode", "register"}});
    EXPECT_EQ(late.status, 400);
    // The code and token are the genuine ones from this registration, so their age is the reason
    // for the refusal, and no session may come with it.
    EXPECT_FALSE(late.json().contains("user"));
    // The account was never created, so the name is still free.
    EXPECT_EQ(http_post(backend.url() + "/auth/register",
                        {{"username", "hank"}, {"password", "password1"}, {"email", "hank@gmail.com"}}).status, 200);
}

}  // namespace
}  // namespace orv::backend::test
