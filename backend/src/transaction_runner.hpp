#pragma once
// Runs a piece of work in one transaction and runs it again, from the start, when the
// database reports a conflict that a new attempt can get past (another instance
// changed the same rows, a busy SQLite file). The work must therefore have no effect
// outside the database: mail, for example, is sent after the commit.
#include <chrono>
#include <thread>
#include <type_traits>

#include <sodium.h>

#include "database.hpp"

namespace orv::backend {

inline constexpr int kTransactionAttempts = 12;

template <typename Work>
auto in_transaction(Database& db, Access access, Work&& work) -> std::invoke_result_t<Work&> {
    for (int attempt = 1;; ++attempt) {
        try {
            Transaction tx(db, access);
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                tx.commit();
                return;
            } else {
                auto result = work();
                tx.commit();
                return result;
            }
        } catch (const DatabaseError& e) {
            if (!e.retryable() || attempt >= kTransactionAttempts) throw;
            // A short random pause, growing with each attempt, so that two instances
            // that collided do not collide again in step.
            auto pause = std::chrono::milliseconds(1 + randombytes_uniform(10u * static_cast<unsigned>(attempt)));
            std::this_thread::sleep_for(pause);
        }
    }
}

}  // namespace orv::backend
