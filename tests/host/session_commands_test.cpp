/*
 * Drives the session commands through a dispatch table and checks the signed-in player they leave
 * in the shared auth state, first step by step, then under concurrent access. Both tests build
 * their own table and context, while the environment set up by the file-level constants holds for
 * the whole test binary. The threaded test has writers dispatching commands while readers take
 * copies of the player straight from the state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/commands.hpp"
#include "test_support.hpp"

using namespace orv;
using nlohmann::json;

namespace {

CommandTable session_table() {
    CommandTable table;
    register_session_commands(table);
    return table;
}

// No session bus, so no secret store: the tokens go to the owner-only file in a data
// folder of this test's own.
const test::ScopedEnv kNoBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orv-test-bus");
// Must be defined before the variable below that uses its path; destruction runs in reverse, so
// the environment is restored before the folder goes.
const test::TempDir kDataHome;
const test::ScopedEnv kConfigHome("XDG_CONFIG_HOME", kDataHome.path().string());

}  // namespace

TEST(SessionCommands, SetAndClearAuth) {
    auto table = session_table();
    test::TestContext t{make_launcher_session_tokens()};

    EXPECT_TRUE(table.dispatch("clear_auth", json::object(), t.ctx).ok) << "clear before any set";
    EXPECT_EQ(t.auth.session.get(), std::nullopt);

    auto r = table.dispatch("set_auth", {{"username", "alice"}, {"token", ""}}, t.ctx);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(t.auth.session.get(), (SignedInPlayer{"alice", ""})) << "an empty token is stored, not left unset";

    table.dispatch("set_auth", {{"username", "bob"}, {"token", "t2"}}, t.ctx);
    EXPECT_EQ(t.auth.session.get(), (SignedInPlayer{"bob", "t2"}));
    EXPECT_EQ(table.dispatch("get_saved_token", {{"username", "bob"}}, t.ctx).value, "t2")
        << "the token is kept for the next start";

    r = table.dispatch("clear_auth", json::object(), t.ctx);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(t.auth.session.get(), std::nullopt);
    EXPECT_EQ(table.dispatch("get_saved_token", {{"username", "bob"}}, t.ctx).value, nullptr)
        << "sign-out drops the kept token";

    // A missing token and a username that is not a string each make the command fail.
    EXPECT_FALSE(table.dispatch("set_auth", {{"username", "alice"}}, t.ctx).ok);
    EXPECT_FALSE(table.dispatch("set_auth", {{"username", 1}, {"token", "x"}}, t.ctx).ok);
}

// Readers on other threads (the loopback API) only ever see a name together with the
// token that was set with it, never one player's name with another's token.
TEST(SessionCommands, AuthStateUnderConcurrentReadersAndWriters) {
    auto table = session_table();
    test::TestContext t{make_launcher_session_tokens()};
    // The 300-character name does not fit a string's inline buffer, so copying it goes through
    // heap memory, where a torn read would show.
    const std::vector<std::string> names = {"alice", "bob", std::string(300, 'c')};
    std::atomic<bool> stop = false;
    std::atomic<int> bad = 0, reads = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                if (auto player = t.auth.session.get()) {
                    // Writer i sets names[i % 3] with "token-i".
                    const auto i = std::stoul(player->token.substr(std::string("token-").size()));
                    // For example, "token-7" gives 7 % 3 = 1, so the name beside it must be "bob".
                    if (player->username != names[i % names.size()]) ++bad;
                }
                ++reads;
            }
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            test::TestContext local;  // per-thread events over the same AuthState
            CommandContext ctx = local.state.context(t.auth, local.events);
            for (int i = 0; i < 2000; ++i) {
                // The offset by w staggers the sign-outs: writer 0 clears at i = 0, 5, 10 and
                // writer 1 at i = 4, 9, 14.
                if ((i + w) % 5 == 0) table.dispatch("clear_auth", json::object(), ctx);
                else
                    table.dispatch("set_auth",
                                   {{"username", names[i % names.size()]}, {"token", "token-" + std::to_string(i)}},
                                   ctx);
            }
        });
    // Writers are joined before the flag is raised, so readers keep reading until the last write
    // is done.
    for (auto& w : writers) w.join();
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    // Guards against a pass in which no reader ever ran; reads that found nobody signed in count
    // too.
    EXPECT_GT(reads.load(), 0);
}
