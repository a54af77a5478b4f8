#pragma once
// argon2id work (checking a password at sign-in, hashing a new one at registration)
// runs on a fixed number of worker threads. A caller first takes a place in the pool,
// which fails at once when every place is taken, so the request can be refused (503)
// instead of queueing behind a flood; the place is then used for one job or given back.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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

    // One taken place: given back when the object ends, or used by one of its jobs,
    // which wait for their worker and give the place back when done.
    class Place {
    public:
        explicit Place(HashingPool& pool) : pool_(&pool) {}
        Place(Place&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
        Place& operator=(Place&&) = delete;
        ~Place();
        // Checks `password` against `stored_hash`.
        bool verify(const std::string& stored_hash, const std::string& password);
        // Hashes a new password.
        std::string hash(const std::string& password);

    private:
        HashingPool* pool_;
    };

    // A place, or nullopt when every worker is taken.
    std::optional<Place> try_take();

private:
    // Runs `job` on a worker for a taken place and waits for it; the place is free
    // again before this returns.
    void run(const std::function<void()>& job);
    void give_back();
    void work();

    std::size_t workers_;
    std::size_t taken_ = 0;  // places taken: jobs waiting or running, or about to be
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::thread> threads_;
};

}  // namespace orv::backend
