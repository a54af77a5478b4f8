#include "platform/session_bus.hpp"

#include <gio/gio.h>
#include <stdlib.h>

namespace orv::platform {
namespace {

// "No session bus": GLib and libdbus know no such transport and fail at once, without
// looking elsewhere.
constexpr const char* kNoSessionBus = "disabled:";

}  // namespace

void settle_session_bus() {
    if (const char* given = getenv("DBUS_SESSION_BUS_ADDRESS"); given && *given) return;
    // Without an address, each first user of the session bus (the settings backend, the
    // web engine, the secret store, the sleep inhibitor, several on threads of their
    // own) makes GLib look for one, on X11 by running `dbus-launch --autolaunch`. The
    // pipes GLib reads that program's answer from are inheritable (seen with GLib 2.74),
    // so a helper process the web engine starts at that moment keeps them open: the
    // lookup then waits forever for their end, every other bus user waits behind it,
    // the main thread among them, and the window never comes up. Here no other thread
    // exists to start a process meanwhile, and later users read the address from the
    // environment.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    setenv("DBUS_SESSION_BUS_ADDRESS", address ? address : kNoSessionBus, 1);
    g_free(address);
}

}  // namespace orv::platform
