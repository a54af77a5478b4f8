// The sleep inhibitor on Linux: logind's Inhibit("sleep", ..., "block") on the system
// bus. logind answers with a file descriptor and keeps the block for as long as that
// descriptor is open; release() closes it. Without a system bus or logind the calls
// change nothing, and the launcher runs on as it would anyway.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>

#include "app_identity.hpp"
#include "platform/linux/bus_worker.hpp"
#include "platform/sleep_inhibitor.hpp"

namespace orv::platform {
namespace {

class LogindInhibitor : public SleepInhibitor {
public:
    explicit LogindInhibitor(std::string reason) : reason_(std::move(reason)) {}
    ~LogindInhibitor() override {
        worker_.stop();
        if (fd_ >= 0) close(fd_);
    }

    void acquire() override { want(true); }
    void release() override { want(false); }

private:
    // Each call posts a task that brings the block in line with the newest wish, so a
    // run of quick calls ends in the state of the last one.
    void want(bool held) {
        wanted_.store(held);
        worker_.post([this](GDBusConnection* bus, GCancellable* cancel) { settle(bus, cancel); });
    }

    void settle(GDBusConnection* bus, GCancellable* cancel) {
        if (wanted_.load() && fd_ < 0 && bus) fd_ = inhibit(bus, cancel);
        if (!wanted_.load() && fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    // The block's descriptor, or -1 when logind gave none.
    int inhibit(GDBusConnection* bus, GCancellable* cancel) {
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", "sleep", kProductName, reason_.c_str(), "block"), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, dbus::kCallTimeoutMs, nullptr, &fds, cancel, &error);
        int fd = -1;
        if (reply && fds) {
            gint32 index = -1;
            g_variant_get(reply, "(h)", &index);
            fd = g_unix_fd_list_get(fds, index, nullptr);  // our own copy
        }
        if (reply) g_variant_unref(reply);
        g_clear_object(&fds);  // closes logind's copies in the list
        g_clear_error(&error);
        return fd;
    }

    const std::string reason_;
    std::atomic<bool> wanted_{false};
    int fd_ = -1;  // the worker's thread only, then the destructor's
    dbus::BusWorker worker_{G_BUS_TYPE_SYSTEM};
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_sleep_inhibitor(const std::string& reason) {
    return std::make_unique<LogindInhibitor>(reason);
}

}  // namespace orv::platform
