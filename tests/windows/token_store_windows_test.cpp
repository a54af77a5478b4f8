// Session tokens in the Windows Credential Manager (Wine keeps its own in the test
// profile's registry).
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "test_support.hpp"
#include "token_store/session_tokens.hpp"
#include "token_store/token_store.hpp"
#include "windows_test_support.hpp"

#include <wincred.h>

using namespace orv;
using nlohmann::json;

namespace {

// Works on the profile's real credential store, so what a test saves would outlast it. TearDown
// removes the users named in its list; a test that saves under a new name must add it there.
class WindowsTokenStore : public ::testing::Test {
protected:
    std::unique_ptr<TokenStore> store = make_system_token_store(std::chrono::seconds(5));
    void TearDown() override {
        for (const char* user : {"alice", "bob", "Мария", "o'hara \"q\""}) store->remove(user);
    }
};

TEST_F(WindowsTokenStore, KeepsOneTokenPerUserUntilRemoved) {
    // Ends in bytes outside ASCII, which must come back unchanged.
    const std::string token = "tok-7f3a9c-\xD1\x82\xD0\xBE\xD0\xBA\xD0\xB5\xD0\xBD";
    EXPECT_EQ(store->load("alice").token, std::nullopt);
    EXPECT_TRUE(store->load("alice").available) << "nothing stored is still an answer";

    ASSERT_TRUE(store->save("alice", {token}));
    ASSERT_TRUE(store->save("Мария", {"tok-m"}));
    // The user name holds a space and both kinds of quote, and the empty token must stay distinct
    // from nothing stored, which loads as nullopt.
    ASSERT_TRUE(store->save("o'hara \"q\"", {""}));
    EXPECT_EQ(store->load("alice").token, token);
    EXPECT_EQ(store->load("Мария").token, "tok-m");
    EXPECT_EQ(store->load("o'hara \"q\"").token, "") << "an empty token is a token";
    EXPECT_EQ(store->load("bob").token, std::nullopt);

    ASSERT_TRUE(store->save("alice", {"tok-2"}));
    // A separate store object, so the answer cannot come from anything the first one keeps in
    // memory.
    EXPECT_EQ(make_system_token_store(std::chrono::seconds(5))->load("alice").token, "tok-2")
        << "a new store (a restart) reads what the last one wrote";

    EXPECT_TRUE(store->remove("alice"));
    EXPECT_TRUE(store->remove("alice")) << "nothing to delete is not a failure";
    EXPECT_EQ(store->load("alice").token, std::nullopt);
    EXPECT_EQ(store->load("Мария").token, "tok-m");
}

TEST_F(WindowsTokenStore, IsAGenericCredentialNamedAfterTheIdentifierAndTheUser) {
    ASSERT_TRUE(store->save("Мария", {"secret-m"}));
    PCREDENTIALW credential = nullptr;
    // Reads through the system call instead of the store, which pins the target name: identifier,
    // slash, user name in UTF-16. With another name, tokens saved earlier would no longer be
    // found.
    ASSERT_TRUE(CredReadW(L"dud.edodiroridu.duz/\u041c\u0430\u0440\u0438\u044f", CRED_TYPE_GENERIC, 0, &credential));
    EXPECT_EQ(std::wstring(credential->UserName), L"\u041c\u0430\u0440\u0438\u044f");
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    // The blob is counted bytes with no terminator, so its size has to be passed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
              "secret-m");
    // Frees the whole block CredReadW allocated, strings and blob included, so the checks come
    // first.
    CredFree(credential);
}

TEST_F(WindowsTokenStore, SignInAndSignOutGoThroughTheStore) {
    CommandTable table;
    register_session_commands(table);
    // The commands get the launcher's own session tokens, while the fixture's `store` checks the
    // result independently.
    test::TestContext t(make_launcher_session_tokens());
    auto run = [&](const std::string& name, json args = json::object()) {
        auto r = table.dispatch(name, args, t.ctx);
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    };
    run("set_auth", {{"username", "bob"}, {"token", "tok-bob"}});
    // The direct read below must wait for the flush, as the command may answer before the token is
    // written.
    t.state.tokens->flush();
    EXPECT_EQ(store->load("bob").token, "tok-bob");
    EXPECT_EQ(run("get_saved_token", {{"username", "bob"}}), json("tok-bob"));
    // Names no user: it acts on the one set_auth signed in, so the order of the two matters.
    run("clear_auth");
    t.state.tokens->flush();
    EXPECT_EQ(store->load("bob").token, std::nullopt);
    // A user without a token gets a null value in a successful answer; `run` would report a
    // failure.
    EXPECT_EQ(run("get_saved_token", {{"username", "bob"}}), json());
}

}  // namespace
