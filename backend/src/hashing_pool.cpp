/*
 * Runs password hashing on a fixed set of threads and limits how many callers may be waiting for
 * it. A caller takes a place, spends it on one job and blocks until a worker has run it. The mutex
 * guards the job queue, the count of taken places and the stop flag.
 */
#include "hashing_pool.hpp"

#include <future>
#include <memory>
#include <utility>

#include "credentials.hpp"
#include "test_hooks.hpp"

namespace orv::backend {

HashingPool::HashingPool(std::size_t workers) : workers_(workers ? workers : 1) {
    for (std::size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
}

HashingPool::~HashingPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

std::optional<HashingPool::Place> HashingPool::try_take() {
    std::lock_guard lock(mutex_);
    // The count covers places not yet used for a job, so the queue cannot outgrow the workers.
    if (stopping_ || taken_ >= workers_) return std::nullopt;
    ++taken_;
    return Place(*this);
}

void HashingPool::give_back() {
    std::lock_guard lock(mutex_);
    --taken_;
}

void HashingPool::run(const std::function<void()>& job) {
    // Shared with the job, so the promise outlives set_value() even if the caller has already
    // woken and returned. Capturing `job` by reference works because this method waits for it.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back([this, &job, finished] {
            job();
            // Freed before the caller wakes, so a caller answered at once always finds
            // its place free for the next request.
            give_back();
            finished->set_value();
        });
    }
    wake_.notify_one();
    done.wait();
}

void HashingPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Reached with an empty queue only when stopping, so jobs already queued are still run
            // before the worker ends.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, because the job calls give_back(), which locks the same mutex.
        job();
    }
}

HashingPool::Place::~Place() {
    if (pool_) pool_->give_back();
}

bool HashingPool::Place::verify(const std::string& stored_hash, const std::string& password) {
    bool matches = false;
    // Clearing pool_ keeps the destructor from giving the place back a second time. A place
    // therefore serves one job only.
    HashingPool* pool = std::exchange(pool_, nullptr);
    pool->run([&] {
        test_hooks::hashing_started(stored_hash);
        matches = password_matches(stored_hash, password);
    });
    return matches;
}

std::string HashingPool::Place::hash(const std::string& password) {
    std::string result;
    std::exception_ptr failure;
    HashingPool* pool = std::exchange(pool_, nullptr);
    pool->run([&] {
        test_hooks::hashing_started("");
        try {
            result = hash_password(password);
        } catch (...) {
            // Carried over to the calling thread; an exception leaving a worker thread would end
            // the process.
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return result;
}

}  // namespace orv::backend
