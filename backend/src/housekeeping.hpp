#pragma once
// A background thread that deletes what has run out: pending sign-ins past their code
// lifetime, sessions unused for longer than the session lifetime, and failed sign-ins
// older than the throttle window. Runs at start and then every minute.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "connection_pool.hpp"
#include "settings.hpp"

namespace orv::backend {

class Housekeeping {
public:
    Housekeeping(ConnectionPool& pool, const Settings& settings);
    ~Housekeeping();  // stops the thread
    Housekeeping(const Housekeeping&) = delete;
    Housekeeping& operator=(const Housekeeping&) = delete;

    // One round of deletions; throws DatabaseError.
    static void sweep(Database& db, const Settings& settings);

private:
    void run();

    ConnectionPool& pool_;
    const Settings& settings_;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace orv::backend
