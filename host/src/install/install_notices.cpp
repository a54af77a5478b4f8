/*
 * Turns a run's end into one desktop notice, chosen by whether an error text came with it, and
 * stays silent while the watched window has the focus.
 */
#include "install/install_notices.hpp"

#include "messages.hpp"

namespace orv::install {

void InstallNotices::run_ended(const InstallJob& job, const std::optional<std::string>& failure) {
    const WindowControl* window = window_.load();
    if (window && window->has_focus()) return;  // the page shows it
    if (failure) notifier_.notify(messages::install_failed_notice(job.gameTitle), *failure);
    else notifier_.notify(messages::install_done_notice(job.gameTitle), "");
}

}  // namespace orv::install
