#pragma once
// Desktop notices of the install runs' ends: a run that is done or failed while the
// launcher's window does not have the focus is told through the desktop's
// notifications, so a player who went elsewhere learns of it. A pause, or a cancel the
// player asked for, is never told (install/install_runs.hpp leaves those out).
#include <atomic>

#include "install/install_runs.hpp"
#include "platform/desktop_notifier.hpp"
#include "window_control.hpp"

namespace orv::install {

class InstallNotices : public RunEndListener {
public:
    explicit InstallNotices(platform::DesktopNotifier& notifier) : notifier_(notifier) {}

    // The window whose focus decides; it must outlive these notices. Until one is
    // given (start-up), every end is told.
    void watch_window(const WindowControl* window) { window_.store(window); }

    // Done: "<title> установлена!" alone; failed: "Ошибка установки: <title>" over the
    // run's error text.
    void run_ended(const InstallJob& job, const std::optional<std::string>& failure) override;

private:
    platform::DesktopNotifier& notifier_;
    std::atomic<const WindowControl*> window_{nullptr};
};

}  // namespace orv::install
