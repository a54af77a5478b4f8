/*
 * Collects events under a mutex and asks for one flush at a time, whichever of the three
 * conditions (page ready, event queued, wake set) is met last.
 */
#include "shell/event_queue.hpp"

namespace orv {

void EventQueue::set_wake(std::function<void()> wake) {
    std::function<void()> toCall;
    {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
        wake_if_needed_locked(toCall);
    }
    if (toCall) toCall();
}

void EventQueue::emit(const std::string& event, nlohmann::json payload) {
    std::function<void()> toCall;
    {
        std::lock_guard lock(mutex_);
        pending_.emplace_back(event, std::move(payload));
        wake_if_needed_locked(toCall);
    }
    if (toCall) toCall();
}

void EventQueue::set_page_ready(bool ready) {
    std::function<void()> toCall;
    {
        std::lock_guard lock(mutex_);
        pageReady_ = ready;
        wake_if_needed_locked(toCall);
    }
    if (toCall) toCall();
}

// Copies the wake out for the caller to run after unlocking; a wake that flushed straight away
// would otherwise deadlock on the mutex.
void EventQueue::wake_if_needed_locked(std::function<void()>& wakeOut) {
    if (!pageReady_ || pending_.empty() || flushScheduled_ || !wake_) return;
    flushScheduled_ = true;
    wakeOut = wake_;
}

std::optional<std::string> EventQueue::take_flush_script() {
    std::vector<std::pair<std::string, nlohmann::json>> batch;
    {
        std::lock_guard lock(mutex_);
        // Cleared even when nothing can be sent. If the page starts reloading before a scheduled
        // flush, that flush returns nothing, and a flag left set would block the wake when the
        // page is ready again.
        flushScheduled_ = false;
        if (!pageReady_ || pending_.empty()) return std::nullopt;
        batch.swap(pending_);
    }
    nlohmann::json list = nlohmann::json::array();
    for (auto& [name, payload] : batch) list.push_back({name, std::move(payload)});
    // Invalid UTF-8 in a payload becomes U+FFFD rather than losing the whole batch.
    return std::string("window.") + kDeliverFunction + "&&window." + kDeliverFunction + "(" +
           list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace orv
