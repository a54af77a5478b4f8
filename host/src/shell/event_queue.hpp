#pragma once
// Page events on their way from any host thread to the page. emit() only appends to
// a list under a short lock and never waits for the page; the shell drains the list
// once per main-loop turn into one script call. Events emitted before the page has
// loaded are held until it has.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event_sink.hpp"

namespace orv {

class EventQueue : public EventSink {
public:
    // `wake` is called (from the emitting thread) when a flush should be scheduled; it
    // must only post work to the main loop. It is called at most once until the next
    // take_flush_script().
    void set_wake(std::function<void()> wake);

    void emit(const std::string& event, nlohmann::json payload) override;

    // The page has loaded (true) or is being replaced by a new document (false).
    void set_page_ready(bool ready);

    // Everything queued as one script for the page, oldest first, emptying the queue;
    // nothing when the page is not ready or the queue is empty.
    std::optional<std::string> take_flush_script();

    // Name of the page function that receives a batch: called with an array of
    // [event, payload] pairs.
    static constexpr const char* kDeliverFunction = "__orvDeliverHostEvents";

private:
    void wake_if_needed_locked(std::function<void()>& wakeOut);

    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> pending_;
    bool pageReady_ = false;
    bool flushScheduled_ = false;
    std::function<void()> wake_;
};

}  // namespace orv
