#pragma once
// Notices on the desktop, outside the launcher's window. Linux: the desktop's
// notification service (org.freedesktop.Notifications on the session bus); Windows:
// a balloon of the launcher's icon in the notification area.
#include <memory>
#include <string>

namespace orv::platform {

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Shows a notice; never waits for the desktop (a thread of the notifier's own
    // delivers it). The texts are plain text, never mark-up; `body` may be empty.
    // Without a notification service the notice is dropped.
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

std::unique_ptr<DesktopNotifier> make_desktop_notifier();

}  // namespace orv::platform
