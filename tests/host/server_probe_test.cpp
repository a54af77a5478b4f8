#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/commands.hpp"
#include "silent_server.hpp"
#include "test_support.hpp"

using namespace orv;
using nlohmann::json;

namespace {

// A local backend on an ephemeral port; records the paths it was asked for.
class TestBackend {
public:
    TestBackend() {
        server_.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.Get("/s404/ping", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server_.Get("/s500/ping", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("down", "text/plain");
        });
        server_.Get("/moved/ping", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/ping", 302);
        });
        // A redirect to any address: /away?to=<address> (the query takes the "/config" the
        // command appends).
        server_.Get("/away", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("to"));
        });
        server_.Get("/config", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"games":[],"title":"Привет"})", "application/json");
        });
        server_.Get("/s500/config", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content(R"({"error":"maintenance"})", "application/json");
        });
        server_.Get("/cp1251/config", [](const httplib::Request&, httplib::Response& res) {
            // "Игры" in windows-1251
            res.set_content(std::string("{\"t\":\"\xC8\xE3\xF0\xFB\"}"), "application/json; charset=windows-1251");
        });
        server_.Get("/quoted/config", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("caf\xE9"), "text/plain; Charset=\"ISO-8859-1\"");
        });
        server_.Get("/badutf8/config", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("ok\xFF"), "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TestBackend() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A port on which nothing listens.
std::string closed_port_url() {
    test::SilentServer s;  // bound, then closed at scope end
    return s.url();
}

// The server commands over one launcher's state.
class ServerCommands {
public:
    ServerCommands() { register_server_commands(table_); }
    CommandResult run(const char* command, const std::string& url) {
        return table_.dispatch(command, {{"url", url}}, t_.ctx);
    }

private:
    CommandTable table_;
    test::TestContext t_;
};

CommandResult run(const char* command, const std::string& url) { return ServerCommands().run(command, url); }

}  // namespace

TEST(PingServer, TrueOnlyFor2xx) {
    TestBackend backend;
    const std::string refused = closed_port_url();
    struct Case {
        std::string url;
        bool expected;
    };
    const std::vector<Case> cases = {
        {backend.url(), true},               // 204
        {backend.url("/"), true},            // trailing slash stripped
        {backend.url("///"), true},          // every trailing slash
        {backend.url("/moved"), true},       // redirect followed to the 204
        {backend.url("/s404"), false},
        {backend.url("/s500/"), false},
        {"", false},                         // "/ping" is no address
        {"not a url", false},
        {refused, false},                    // connection refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = run("ping_server", c.url);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, c.expected);
    }
}

// Three overlapping probes of one silent address (with and without a trailing slash)
// share one connection and all give false after the limit; a probe of another address
// meanwhile gets its own answer at once.
TEST(PingServer, OverlappingProbesOfOneAddressShareOneRequestThatGivesFalseAfterTheLimit) {
    test::SilentServer silent;
    TestBackend backend;
    ServerCommands launcher;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<CommandResult>> probes;
    probes.push_back(std::async(std::launch::async, [&] { return launcher.run("ping_server", silent.url()); }));
    while (silent.accepted() < 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(silent.accepted(), 1);
    probes.push_back(std::async(std::launch::async, [&] { return launcher.run("ping_server", silent.url() + "/"); }));
    probes.push_back(std::async(std::launch::async, [&] { return launcher.run("ping_server", silent.url()); }));

    auto other = launcher.run("ping_server", backend.url());
    EXPECT_EQ(other.value, true) << "another address is not joined to the waiting probe";

    for (auto& p : probes) {
        auto r = p.get();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, false);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(14))
        << "gave up before the 15-second limit";
    EXPECT_EQ(silent.accepted(), 1) << "the later probes opened connections of their own";
}

TEST(FetchConfig, ReturnsTheBodyDecodedWhateverTheStatus) {
    TestBackend backend;
    struct Case {
        std::string url;
        std::string body;
    };
    const std::vector<Case> cases = {
        {backend.url("/"), R"({"games":[],"title":"Привет"})"},  // UTF-8 by default
        {backend.url("/s500"), R"({"error":"maintenance"})"},    // 500: body returned
        {backend.url("/cp1251"), R"({"t":"Игры"})"},
        {backend.url("/quoted"), "café"},
        {backend.url("/badutf8"), "ok\xEF\xBF\xBD"},  // never invalid UTF-8 towards the page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = run("fetch_config", c.url);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value, c.body);
    }
}

// Only http and https are spoken: a config file on this machine is never read, neither
// at its own address nor after a redirect.
TEST(FetchConfig, RejectsWithTheClientErrorOnNetworkFailureOrAnotherScheme) {
    test::TempDir tmp;
    test::write_bytes(tmp.path() / "config", R"({"games":[]})");
    const std::string file_url = "file://" + tmp.path().string();
    TestBackend backend;
    for (const std::string& url : {closed_port_url(), std::string(""), file_url,
                                   backend.url("/away?to=" + file_url)}) {
        SCOPED_TRACE(url);
        auto r = run("fetch_config", url);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
    }
}
