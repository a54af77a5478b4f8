#pragma once
// What a process watcher reported as ended, for tests: the keys of the groups whose
// last process ended, in the order told, and a wait for one of them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/game_process.hpp"

namespace orv::test {

struct EndedGroups {
    std::mutex mutex;
    std::condition_variable cv;
    std::multiset<std::uint64_t> keys;
    platform::ProcessWatcher::Ended callback() {
        return [this](std::uint64_t key) {
            std::lock_guard lock(mutex);
            keys.insert(key);
            cv.notify_all();
        };
    }
    // False when `key` was not reported within `limit`.
    bool wait(std::uint64_t key, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return keys.count(key) > 0; });
    }
    std::size_t count(std::uint64_t key) {
        std::lock_guard lock(mutex);
        return keys.count(key);
    }
};

}  // namespace orv::test
