#pragma once
// The host's copy of the signed-in player, shared by the command lanes and the
// loopback game API (the achievements a player earned are kept by progress/). Each member is its own cell with its own lock; a lock is held
// only while one value is copied or replaced, and no code holds two at once.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orv {

template <class T>
class LockedCell {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs fn on the value under the lock; fn must not touch another cell.
    template <class Fn>
    auto with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// A signed-in player's name and bearer token; either may be empty text.
struct SignedInPlayer {
    std::string username;
    std::string token;
    bool operator==(const SignedInPlayer&) const = default;
};

struct AuthState {
    // Name and token in one cell, replaced together, so that a reader never sees one
    // player's name with another's token. Unset while nobody is signed in.
    LockedCell<std::optional<SignedInPlayer>> session;
};

}  // namespace orv
