/*
 * Runs the periodic deletions on its own thread, from construction until destruction. Each round
 * borrows a connection from the pool and sweeps in three transactions, then sleeps until the next
 * round or until the destructor wakes it.
 */
#include "housekeeping.hpp"

#include <chrono>
#include <iostream>

#include "clock.hpp"
#include "sessions.hpp"
#include "sign_in_throttle.hpp"
#include "transaction_runner.hpp"

namespace orv::backend {

Housekeeping::Housekeeping(ConnectionPool& pool, const Settings& settings)
    : pool_(pool), settings_(settings), thread_([this] { run(); }) {}

Housekeeping::~Housekeeping() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a sweep in progress to finish, as the stop flag is only looked at between rounds.
    thread_.join();
}

void Housekeeping::sweep(Database& db, const Settings& settings) {
    // Separate short transactions, so that none holds many rows at once.
    in_transaction(db, Access::write, [&] {
        db.prepare("DELETE FROM pending_sign_ins WHERE expires_at <= ?").bind(1, now_seconds()).run();
    });
    in_transaction(db, Access::write, [&] { forget_expired_sessions(db, settings.session_lifetime_seconds); });
    in_transaction(db, Access::write, [&] { SignInThrottle(settings).forget_old_failures(db); });
}

void Housekeeping::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Released during the sweep so that the destructor can set the flag without waiting for
        // the database.
        lock.unlock();
        try {
            auto db = pool_.acquire();
            sweep(*db, settings_);
        } catch (const std::exception& e) {
            // A failed round is only logged; the next one tries again.
            std::cerr << "orv-backend: housekeeping failed: " << e.what() << std::endl;
        }
        lock.lock();
        wake_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_; });
    }
}

}  // namespace orv::backend
