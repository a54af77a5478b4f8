/*
 * Keeps the bucket as a balance in bytes that elapsed time refills and received data draws down,
 * below zero while bytes are owed. take() charges the bytes first and sleeps only once the debt
 * passes the slack, with the mutex released so that set() and other downloads can go on. A
 * cancelled wait leaves its bytes charged.
 */
#include "download/rate_limit.hpp"

#include <algorithm>
#include <thread>

namespace orv::install {

void RateLimit::set(std::uint64_t bytes_per_second) {
    std::lock_guard lock(mutex_);
    rate_ = bytes_per_second;
    tokens_ = std::min<double>(tokens_, static_cast<double>(burst(rate_)));
    filled_ = Clock::now();
}

std::uint64_t RateLimit::get() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

bool RateLimit::take(std::size_t size, const CancelToken* cancel) {
    std::unique_lock lock(mutex_);
    if (rate_ == 0) return true;
    const auto refill = [this] {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - filled_).count();
        filled_ = now;
        tokens_ = std::min<double>(tokens_ + seconds * static_cast<double>(rate_), static_cast<double>(burst(rate_)));
    };
    refill();
    tokens_ -= static_cast<double>(size);
    if (tokens_ >= -static_cast<double>(slack(rate_))) return true;
    // Waits off the debt in short steps, so a new limit (or none) applies at once.
    while (rate_ != 0 && tokens_ < 0) {
        const double owed = -tokens_ / static_cast<double>(rate_);
        // Owing 50,000 bytes at 1,000,000 a second is 0.05 s, so the step is about 51 ms; the
        // added one keeps rounding from waking early.
        const auto step = std::chrono::milliseconds(std::clamp<long>(static_cast<long>(owed * 1000.0) + 1, 1, 100));
        lock.unlock();
        if (cancel) {
            if (cancel->sleep_for(step)) return false;
        } else {
            std::this_thread::sleep_for(step);
        }
        lock.lock();
        if (rate_ == 0) break;
        refill();
    }
    return true;
}

}  // namespace orv::install
