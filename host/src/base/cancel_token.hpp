#pragma once
// The cancel switch of one install run, shared by the run's threads and the command
// that cancels it. Downloads look at it between reads, unpacking between blocks.
// Once the run has unpacked everything it commits, and from then on a cancel no
// longer takes: the game is installed and the run only finishes up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orv {

class CancelToken {
public:
    // Asks the run to stop. True when the run will stop (also when asked before);
    // false once the run has committed.
    bool cancel();
    // Marks the run past the point where it can stop. False when a cancel came first.
    bool commit();
    bool cancelled() const { return cancelled_.load(); }
    // Sleeps up to `d`, waking early on a cancel; returns whether the run was cancelled.
    bool sleep_for(std::chrono::milliseconds d) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    std::atomic<bool> cancelled_{false};
    bool committed_ = false;  // under mutex_
};

// Whether `token` is there and cancelled: a missing switch is never thrown.
inline bool is_cancelled(const CancelToken* token) { return token && token->cancelled(); }

}  // namespace orv
