// Desktop notices on Linux: org.freedesktop.Notifications.Notify on the session bus.
// A server that reads the body as mark-up (capability "body-markup") gets it escaped,
// so a game's title or an error text always shows as the text it is.
#include <gio/gio.h>

#include <cstring>

#include "app_identity.hpp"
#include "platform/desktop_notifier.hpp"
#include "platform/linux/bus_worker.hpp"

namespace orv::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

bool reads_markup(GDBusConnection* bus, GCancellable* cancel) {
    GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                  dbus::kCallTimeoutMs, cancel, nullptr);
    if (!reply) return false;
    bool markup = false;
    GVariantIter* caps = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &caps);
    while (g_variant_iter_next(caps, "&s", &cap))
        if (std::strcmp(cap, "body-markup") == 0) markup = true;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    return markup;
}

void send_notice(GDBusConnection* bus, GCancellable* cancel, const std::string& title, const std::string& body) {
    gchar* shown = reads_markup(bus, cancel) ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop entry's name: the desktop shows the launcher's own name and icon.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppIdentifier));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", kProductName, 0u, kAppIdentifier, title.c_str(), shown, &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, dbus::kCallTimeoutMs, cancel, nullptr);
    if (reply) g_variant_unref(reply);
    g_free(shown);
}

class FreedesktopNotifier : public DesktopNotifier {
public:
    void notify(const std::string& title, const std::string& body) override {
        worker_.post([title, body](GDBusConnection* bus, GCancellable* cancel) {
            if (bus) send_notice(bus, cancel, title, body);
        });
    }

private:
    dbus::BusWorker worker_{G_BUS_TYPE_SESSION};
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_desktop_notifier() { return std::make_unique<FreedesktopNotifier>(); }

}  // namespace orv::platform
