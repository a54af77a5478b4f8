#include "hashing_pool.hpp"

#include <memory>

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

bool HashingPool::try_submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || taken_ >= workers_) return false;
        ++taken_;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void HashingPool::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::function<void()> deliver = job();
        {
            std::lock_guard lock(mutex_);
            --taken_;
        }
        deliver();
    }
}

std::optional<std::future<bool>> HashingPool::try_verify(std::string stored_hash, std::string password) {
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> verdict = promise->get_future();
    bool taken = try_submit([promise, stored_hash = std::move(stored_hash), password = std::move(password)] {
        test_hooks::hashing_started(stored_hash);
        bool matches = password_matches(stored_hash, password);
        return std::function<void()>([promise, matches] { promise->set_value(matches); });
    });
    if (!taken) return std::nullopt;
    return verdict;
}

std::optional<std::future<std::string>> HashingPool::try_hash(std::string password) {
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> hash = promise->get_future();
    bool taken = try_submit([promise, password = std::move(password)] {
        test_hooks::hashing_started("");
        std::function<void()> deliver;
        try {
            deliver = [promise, hash = hash_password(password)] { promise->set_value(hash); };
        } catch (...) {
            deliver = [promise, error = std::current_exception()] { promise->set_exception(error); };
        }
        return deliver;
    });
    if (!taken) return std::nullopt;
    return hash;
}

}  // namespace orv::backend
