// The session bus is looked up once, at start: later users of the bus, on any thread,
// read its address from the environment and never start dbus-launch themselves. A
// stand-in dbus-launch on the search path tells how often it was run and what it answered.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/session_bus.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orv::test::ScopedEnv;
using orv::test::TempDir;

// A dbus-launch that notes each run in `calls` and answers as `script` says; the
// search path, runtime folder and display make GLib reach it, and only it.
class StandInLaunch {
public:
    explicit StandInLaunch(const std::string& script)
        : path_("PATH", dir_.path().string() + ":" + getenv("PATH")),
          runtime_("XDG_RUNTIME_DIR", dir_.path().string()),  // holds no "bus" socket
          display_("DISPLAY", ":97"),
          address_("DBUS_SESSION_BUS_ADDRESS", "") {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");  // restored when the object goes
        const fs::path program = dir_.path() / "dbus-launch";
        orv::test::write_bytes(program, "#!/bin/sh\necho run >> '" + calls_file().string() + "'\n" + script);
        chmod(program.c_str(), 0755);
    }
    fs::path calls_file() const { return dir_.path() / "calls"; }
    // How often dbus-launch ran.
    int runs() const {
        const std::string calls = orv::test::read_bytes(calls_file());
        return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
    }

private:
    TempDir dir_;
    ScopedEnv path_, runtime_, display_, address_;
};

// What a later user of the session bus gets: the address, or nothing.
std::optional<std::string> later_lookup() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!address) return std::nullopt;
    std::string text = address;
    g_free(address);
    return text;
}

// Whether a connection to the session bus fails; it must fail at once.
bool connecting_fails() {
    const std::optional<std::string> address = later_lookup();
    if (!address) return true;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address->c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, &error);
    g_clear_error(&error);
    if (!bus) return true;
    g_object_unref(bus);
    return false;
}

TEST(SessionBus, AnAddressTheSessionGivesIsKeptAndNothingIsStarted) {
    StandInLaunch launch("exit 1\n");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    orv::platform::settle_session_bus();
    EXPECT_STREQ(getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
    EXPECT_EQ(launch.runs(), 0);
}

TEST(SessionBus, ABusStartedAtStartIsTheOneEveryLaterUserGets) {
    // --binary-syntax: the address ending in a zero byte, then the bus's pid and window.
    StandInLaunch launch("printf 'unix:path=/tmp/orv-started-bus\\0\\1\\0\\0\\0\\1\\0\\0\\0\\0\\0\\0\\0'\n");
    orv::platform::settle_session_bus();
    EXPECT_EQ(launch.runs(), 1);
    ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    EXPECT_STREQ(getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/tmp/orv-started-bus");
    EXPECT_EQ(later_lookup(), "unix:path=/tmp/orv-started-bus");
    EXPECT_EQ(launch.runs(), 1) << "a later user started dbus-launch again";
}

TEST(SessionBus, WithoutABusLaterUsersFailAtOnceAndStartNothing) {
    StandInLaunch launch("exit 1\n");
    orv::platform::settle_session_bus();
    EXPECT_EQ(launch.runs(), 1);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(connecting_fails());
    EXPECT_EQ(launch.runs(), 1) << "a later user started dbus-launch again";
}

}  // namespace
