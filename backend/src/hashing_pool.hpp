#pragma once
// argon2id work (checking a password at sign-in, hashing a new one at registration)
// runs on a fixed number of worker threads. A job is only taken when a worker is free:
// a full pool answers at once, so the caller can refuse the request (503) instead of
// letting sign-ins queue up behind a flood.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::backend {

class HashingPool {
public:
    explicit HashingPool(std::size_t workers);
    ~HashingPool();
    HashingPool(const HashingPool&) = delete;
    HashingPool& operator=(const HashingPool&) = delete;

    // Checks `password` against `stored_hash` on a worker; nullopt when every worker
    // is busy.
    std::optional<std::future<bool>> try_verify(std::string stored_hash, std::string password);
    // Hashes a new password on a worker; nullopt when every worker is busy.
    std::optional<std::future<std::string>> try_hash(std::string password);

private:
    // A job does its work and returns how to hand over the result; the worker frees
    // its place first, so a caller woken by the result always finds the place free.
    using Job = std::function<std::function<void()>()>;
    bool try_submit(Job job);
    void work();

    std::size_t workers_;
    std::size_t taken_ = 0;  // jobs waiting or running
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::thread> threads_;
};

}  // namespace orv::backend
