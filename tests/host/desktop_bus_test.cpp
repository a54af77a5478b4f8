// The Linux platform layer's D-Bus side, against stand-ins on a private bus of each
// test's own (dbus-daemon with python3-dbusmock's logind and notification daemon
// templates): the sleep inhibitor that logind holds while a download runs and lets go
// on a pause and at the end, and carries on quietly without logind or a bus; the
// desktop notices of runs' ends with their exact texts, only while the window is not
// in front, the body escaped for a server that reads mark-up.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "app_identity.hpp"
#include "incompressible_bytes.hpp"
#include "install/install_notices.hpp"
#include "install/install_runs.hpp"
#include "install_events.hpp"
#include "messages.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/sleep_inhibitor.hpp"
#include "range_archive_server.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

extern char** environ;

using namespace orv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Server = test::RangeArchiveServer;

namespace {

const std::string kArchive =
    test::build_zip({{"game.exe", test::incompressible_bytes(300000, 47), 0}, {"readme.txt", "hi", 0}});

// How long a stand-in may take to come up or to show a change on a loaded machine.
constexpr auto kPatience = 60s;

// A program started for the test, ended (SIGTERM, then reaped) when the object goes,
// or by the system when the test process dies first. Its standard output goes to
// `out_fd` when given, else with its standard error to `log`.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, const fs::path& log,
          int out_fd = -1) {
        std::vector<std::string> env(extra_env);
        for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first of a name wins
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ != 0) return;
        // The child: only calls that are safe after fork() in a threaded process.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int logged = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || logged < 0) _exit(127);
        dup2(in, 0);
        dup2(out_fd >= 0 ? out_fd : logged, 1);
        dup2(logged, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A connection of the test's own to a bus; null when it cannot be made.
GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Calls a method and returns its reply (null on an error, whose text goes to `error`).
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
               GVariant* args, std::string* error = nullptr) {
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &e);
    if (e && error) *error = e->message;
    g_clear_error(&e);
    return reply;
}

// Checks `pred` until it holds or the patience runs out; whether it held.
template <class Pred>
bool eventually(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A message bus of the test's own, with the stand-ins it starts on it.
class PrivateBus {
public:
    explicit PrivateBus(const fs::path& dir) : dir_(dir) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                                     "--nofork", "--print-address=1", "--address=unix:path=" + (dir / "bus").string()},
            std::vector<std::string>{}, dir / "dbus-daemon.log", out[1]);
        close(out[1]);
        // The daemon prints its address once it listens.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(out[0]);
        if (!address_.empty()) bus_ = connect(address_);
    }
    ~PrivateBus() {
        mocks_.clear();
        if (bus_) g_object_unref(bus_);
    }

    const std::string& address() const { return address_; }
    GDBusConnection* bus() const { return bus_; }

    // Starts a dbusmock template that takes `name` on this bus (as the system bus when
    // `system`), with its parameters as JSON; whether it came up.
    bool start_mock(const std::string& tmpl, const std::string& name, bool system, const std::string& params = "{}") {
        const std::string env = std::string(system ? "DBUS_SYSTEM_BUS_ADDRESS=" : "DBUS_SESSION_BUS_ADDRESS=") + address_;
        mocks_.push_back(std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", system ? "--system" : "--session",
                                     "--template", tmpl, "--parameters", params},
            std::vector<std::string>{env}, dir_ / (tmpl + ".log")));
        if (!mocks_.back()->started() || !bus_) return false;
        return eventually([&] {
            GVariant* reply = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", g_variant_new("(s)", name.c_str()));
            gboolean owned = FALSE;
            if (reply) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            return owned == TRUE;
        });
    }

private:
    fs::path dir_;
    std::unique_ptr<Child> daemon_;
    std::string address_;
    GDBusConnection* bus_ = nullptr;
    std::vector<std::unique_ptr<Child>> mocks_;
};

struct Inhibitor {
    std::string what, who, why, mode;
    bool operator==(const Inhibitor&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Inhibitor& i) {
    return out << "(" << i.what << ", " << i.who << ", " << i.why << ", " << i.mode << ")";
}
using Inhibitors = std::vector<Inhibitor>;

// The blocks logind holds now.
Inhibitors list_inhibitors(GDBusConnection* bus) {
    Inhibitors out;
    GVariant* reply = call(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "ListInhibitors", nullptr);
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    g_variant_get(reply, "(a(ssssuu))", &iter);
    while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
        out.push_back({what, who, why, mode});
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
}

struct Notice {
    std::string app, icon, title, body, desktop_entry;
    bool operator==(const Notice&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Notice& n) {
    return out << "{" << n.app << " | " << n.icon << " | " << n.title << " | " << n.body << " | " << n.desktop_entry
               << "}";
}
using Notices = std::vector<Notice>;

// The Notify calls the notification daemon stand-in has had, in order.
Notices notify_calls(GDBusConnection* bus) {
    Notices out;
    GVariant* reply = call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"));
    if (!reply) return out;
    GVariantIter* calls = nullptr;
    guint64 when;
    GVariantIter* args = nullptr;
    g_variant_get(reply, "(a(tav))", &calls);
    while (g_variant_iter_next(calls, "(tav)", &when, &args)) {
        std::vector<GVariant*> a;
        GVariant* v;
        while (g_variant_iter_next(args, "v", &v)) a.push_back(v);
        if (a.size() == 8) {
            Notice n{g_variant_get_string(a[0], nullptr), g_variant_get_string(a[2], nullptr),
                     g_variant_get_string(a[3], nullptr), g_variant_get_string(a[4], nullptr), ""};
            const gchar* entry = nullptr;
            if (g_variant_lookup(a[6], "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
            out.push_back(n);
        }
        for (GVariant* x : a) g_variant_unref(x);
        g_variant_iter_free(args);
    }
    g_variant_iter_free(calls);
    g_variant_unref(reply);
    return out;
}

Notice notice(const std::string& title, const std::string& body) {
    return {kProductName, kAppIdentifier, title, body, kAppIdentifier};
}

class DesktopBus : public ::testing::Test {
protected:
    install::InstallJob job(std::uint32_t id, std::string url = {}, std::string title = {}) {
        return {id, url.empty() ? server.url() : url, (tmp.path() / std::to_string(id)).string(), false,
                title.empty() ? "Game " + std::to_string(id) : title};
    }
    bool finished(std::uint32_t id) { return events.wait_for(test::install_finished(id), 120s); }
    bool downloading(std::uint32_t id) {
        return events.wait_for([&](const test::EventList& all) {
            const auto percents = test::events_of(all, id).percents("downloading");
            return !percents.empty() && percents.back() > 0;
        });
    }

    test::TempDir tmp;
    test::ScopedEnv cache{"XDG_CACHE_HOME", (tmp.path() / "cache").string()};
    Server server{Server::version(kArchive, "\"b1\"")};
    test::RecordingEventSink events;
};

const Inhibitor kDownloadBlock{"sleep", kProductName, messages::kKeepsAwakeForDownload, "block"};

}  // namespace

TEST_F(DesktopBus, LogindHoldsTheBlockWhileADownloadRunsAndLetsGoOnAPauseAndAtTheEnd) {
    PrivateBus bus(tmp.path());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus.start_mock("logind", "org.freedesktop.login1", true));
    test::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    auto sleep = platform::make_sleep_inhibitor(messages::kKeepsAwakeForDownload);
    const auto blocks = [&] { return list_inhibitors(bus.bus()); };
    {
    install::InstallRuns runs(std::nullopt, {sleep.get(), nullptr});
    server.pace(4096, 20ms);
    ASSERT_TRUE(runs.start(job(1), events));
    ASSERT_TRUE(downloading(1));
    ASSERT_TRUE(eventually([&] { return blocks() == Inhibitors{kDownloadBlock}; })) << ::testing::PrintToString(blocks());

    ASSERT_TRUE(runs.pause(1));
    ASSERT_TRUE(eventually([&] { return blocks().empty(); })) << "a paused download lets the computer sleep";
    ASSERT_TRUE(runs.resume(1));
    ASSERT_TRUE(eventually([&] { return blocks() == Inhibitors{kDownloadBlock}; })) << ::testing::PrintToString(blocks());

    server.pace(65536, 0ms);
    ASSERT_TRUE(finished(1));
    EXPECT_TRUE(test::events_of(events.events(), 1).done());
    EXPECT_TRUE(eventually([&] { return blocks().empty(); })) << ::testing::PrintToString(blocks());
    }

    // An inhibitor that goes while it holds the block takes the block with it.
    sleep->acquire();
    ASSERT_TRUE(eventually([&] { return blocks() == Inhibitors{kDownloadBlock}; }));
    sleep.reset();
    EXPECT_TRUE(eventually([&] { return blocks().empty(); }));
}

TEST_F(DesktopBus, WithoutLogindOrAnAnsweringBusTheDownloadRunsOnAndNothingWaits) {
    // A bus that accepts a connection and never says a word.
    const fs::path silent = tmp.path() / "silent-bus";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(silent.string().size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, silent.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    PrivateBus withoutLogind(tmp.path());
    ASSERT_FALSE(withoutLogind.address().empty()) << "dbus-daemon did not start";
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        {"a bus without logind", withoutLogind.address()},
        {"no bus at all", "unix:path=" + (tmp.path() / "no-bus").string()},
        {"a silent bus", "unix:path=" + silent.string()},
    };
    std::uint32_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        test::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", c.address);
        auto sleep = platform::make_sleep_inhibitor(messages::kKeepsAwakeForDownload);
        {
            install::InstallRuns runs(std::nullopt, {sleep.get(), nullptr});
            ASSERT_TRUE(runs.start(job(id), events));
            ASSERT_TRUE(finished(id));
            EXPECT_TRUE(test::events_of(events.events(), id).done());
        }
        if (c.address.find("silent") != std::string::npos) {
            // The inhibitor's thread waits for the silent bus's greeting ...
            pollfd pending{listener, POLLIN, 0};
            ASSERT_EQ(poll(&pending, 1, 60000), 1) << "the inhibitor never called";
        }
        // ... and going does not wait for it.
        sleep.reset();
    }
    close(listener);
}

TEST_F(DesktopBus, ARunsEndIsNotifiedWithItsExactTextsOnlyWhileTheWindowIsNotInFront) {
    PrivateBus bus(tmp.path());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus.start_mock("notification_daemon", "org.freedesktop.Notifications", false));
    test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto notifier = platform::make_desktop_notifier();
    install::InstallNotices notices(*notifier);
    test::FakeWindow window;
    notices.watch_window(&window);
    install::InstallRuns runs(std::nullopt, {nullptr, &notices});

    // In front: the page shows the end, the desktop does not.
    window.focused = true;
    ASSERT_TRUE(runs.start(job(21), events));
    ASSERT_TRUE(finished(21));

    window.focused = false;
    ASSERT_TRUE(runs.start(job(22, {}, "Гонки & <Друзья>"), events));
    ASSERT_TRUE(finished(22));
    // The server reads the body as mark-up: an address's "&" arrives escaped.
    const std::string missing = server.url() + "-missing?from=1&to=2";
    ASSERT_TRUE(runs.start(job(23, missing), events));
    ASSERT_TRUE(finished(23));
    const std::string failure = test::events_of(events.events(), 23).failure();
    ASSERT_EQ(failure, messages::http_status(404, missing));

    const Notices expected{notice("Гонки & <Друзья> установлена!", ""),
                           notice("Ошибка установки: Game 23",
                                  "HTTP 404 Not Found: " + server.url() + "-missing?from=1&amp;to=2")};
    EXPECT_TRUE(eventually([&] { return notify_calls(bus.bus()).size() >= 2; }));
    EXPECT_EQ(notify_calls(bus.bus()), expected) << "the run in front of the player was told too";
    runs.wait_idle();
}

TEST_F(DesktopBus, AServerThatReadsPlainTextGetsTheBodyAsItIs) {
    PrivateBus bus(tmp.path());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus.start_mock("notification_daemon", "org.freedesktop.Notifications", false,
                               R"({"capabilities": "body actions"})"));
    test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto notifier = platform::make_desktop_notifier();
    notifier->notify("Ошибка установки: A & B", "x < y & z");
    ASSERT_TRUE(eventually([&] { return !notify_calls(bus.bus()).empty(); }));
    EXPECT_EQ(notify_calls(bus.bus()), (Notices{notice("Ошибка установки: A & B", "x < y & z")}));
}
