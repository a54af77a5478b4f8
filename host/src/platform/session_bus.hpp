#pragma once
// The desktop session's message bus, looked up once at start.
namespace orv::platform {

// Call first thing in main(), while the process has a single thread. Linux: when the
// environment names no session bus, finds one the way GLib does (on X11 it may start
// one with dbus-launch) and writes its address to DBUS_SESSION_BUS_ADDRESS, or, when
// there is none, an address every D-Bus library refuses at once; from then on no user
// of the session bus starts a process to look for it. Windows: nothing to do.
void settle_session_bus();

}  // namespace orv::platform
