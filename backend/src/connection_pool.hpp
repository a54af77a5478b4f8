#pragma once
// Database connections shared by the serving threads: each request borrows one for its
// whole run and gives it back. Connections are opened on first need, up to `size`.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "database.hpp"

namespace orv::backend {

class ConnectionPool {
public:
    using Opener = std::function<std::unique_ptr<Database>()>;

    ConnectionPool(Opener open, std::size_t size);

    // A borrowed connection, returned to the pool when the lease ends.
    class Lease {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<Database> db) : pool_(&pool), db_(std::move(db)) {}
        Lease(Lease&& other) noexcept = default;
        ~Lease();
        Database& operator*() const { return *db_; }
        Database* operator->() const { return db_.get(); }

    private:
        ConnectionPool* pool_;
        std::unique_ptr<Database> db_;
    };

    // Waits while every connection is in use; throws DatabaseError when a new one
    // cannot be opened.
    Lease acquire();

private:
    void give_back(std::unique_ptr<Database> db);

    Opener open_;
    std::size_t size_;
    std::size_t opened_ = 0;
    std::vector<std::unique_ptr<Database>> idle_;
    std::mutex mutex_;
    std::condition_variable returned_;
};

}  // namespace orv::backend
