#pragma once
// The cancel switch of one install run, shared by the run's thread and the command
// that cancels it. Once the run has unpacked everything it commits, and from then on a
// cancel no longer takes: the game is installed and the run only finishes up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orv::install {

class CancelToken {
public:
    // Asks the run to stop. True when the run will stop (also when asked before);
    // false once the run has committed.
    bool cancel();
    // Marks the run past the point where it can stop. False when a cancel came first.
    bool commit();
    bool cancelled() const { return cancelled_.load(); }
    // The flag itself, for loops that check it between blocks.
    const std::atomic<bool>& flag() const { return cancelled_; }
    // Sleeps up to `d`, waking early on a cancel; returns whether the run was cancelled.
    bool sleep_for(std::chrono::milliseconds d);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> cancelled_{false};
    bool committed_ = false;  // under mutex_
};

// The player's text for a cancelled run.
inline constexpr const char* kCancelledText = "Установка отменена";

}  // namespace orv::install
