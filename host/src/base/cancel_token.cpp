/*
 * Settles cancel against commit under one mutex: whichever sets its flag first makes the other
 * return false.
 */
#include "base/cancel_token.hpp"

namespace orv {

bool CancelToken::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (committed_) return false;
        cancelled_ = true;
    }
    wake_.notify_all();
    return true;
}

bool CancelToken::commit() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return false;
    committed_ = true;
    return true;
}

bool CancelToken::sleep_for(std::chrono::milliseconds d) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so an earlier cancel returns true at once.
    return wake_.wait_for(lock, d, [this] { return cancelled_.load(); });
}

}  // namespace orv
