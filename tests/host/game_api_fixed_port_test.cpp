// The product entry point on the launcher's fixed port 7432. Runs under the ctest
// resource lock "launcher", shared with the whole-app tests that bind the same port.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "game_api/local_game_api.hpp"
#include "game_api_raw_client.hpp"
#include "test_support.hpp"

using namespace orv;
using namespace orv::test;

namespace {

constexpr std::uint16_t kLauncherPort = 7432;

bool port_is_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // As the service does, so that connections still in TIME_WAIT do not count.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

TEST(GameApiFixedPort, ServesOn7432AndASecondStartIsHarmless) {
    if (!port_is_free(kLauncherPort)) GTEST_SKIP() << "port 7432 is used by another program";
    TestContext t;
    t.auth.session.set(SignedInPlayer{"alice", "tok"});

    // Like the services, their progress stores live until the process ends.
    start_local_game_api(t.auth, t.events, *new progress::Progress(t.events, {}));
    const auto reply = raw_exchange(kLauncherPort, request_text("GET", "/auth", kLauncherPort));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, R"({"ok":true,"username":"alice","token":"tok"})");

    // A second launcher finds the port taken: nothing happens, nothing crashes.
    TestContext other;
    start_local_game_api(other.auth, other.events, *new progress::Progress(other.events, {}));
    const auto again = raw_exchange(kLauncherPort, request_text("GET", "/auth", kLauncherPort));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, reply->body) << "the first service still answers";

    // The product service accepts the Host games send on its port and refuses others.
    const auto localhost = raw_exchange(kLauncherPort, "GET /ping HTTP/1.1\r\nHost: localhost:7432\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(localhost);
    EXPECT_EQ(localhost->status, 200);
    const auto foreign = raw_exchange(kLauncherPort, "GET /ping HTTP/1.1\r\nHost: localhost:80\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
}

}  // namespace
