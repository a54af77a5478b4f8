/*
 * Lends connections under one mutex: acquire() reuses an idle one, opens another below the limit,
 * or waits until a lease hands one back.
 */
#include "connection_pool.hpp"

namespace orv::backend {

ConnectionPool::ConnectionPool(Opener open, std::size_t size) : open_(std::move(open)), size_(size ? size : 1) {}

ConnectionPool::Lease::~Lease() {
    // A moved-from lease holds null and returns nothing.
    if (db_) pool_->give_back(std::move(db_));
}

ConnectionPool::Lease ConnectionPool::acquire() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return !idle_.empty() || opened_ < size_; });
    if (!idle_.empty()) {
        std::unique_ptr<Database> db = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(db));
    }
    // Reserving the slot before unlocking keeps the limit while the connection opens outside the
    // lock.
    ++opened_;
    lock.unlock();
    try {
        return Lease(*this, open_());
    } catch (...) {
        lock.lock();
        // A failed opening frees its slot for a waiting thread.
        --opened_;
        returned_.notify_one();
        throw;
    }
}

void ConnectionPool::give_back(std::unique_ptr<Database> db) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(db));
    }
    returned_.notify_one();
}

}  // namespace orv::backend
