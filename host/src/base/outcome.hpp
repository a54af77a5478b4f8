#pragma once
// What a step of the host's work gives back: its result, or the text the player is
// shown when it failed with the kind of that failure, which callers branch on (never
// on the text). Outcome<> is a step with no result of its own.
//
//   Outcome<std::uint64_t> size = measure();
//   if (!size) return size.failure_text();   // hands the failure on
//   use(*size);
#include <string>
#include <utility>
#include <variant>

namespace orv {

// What kind of failure ended a step; events name it (failure_kind_name).
enum class FailureKind {
    Other,           // none of the below
    AlreadyRunning,  // the game has a run already
    NoSpace,         // a disk has no room for what is to be written
    Cancelled,       // the player cancelled the run
    Network,         // the server, the connection or what it sent (an empty file too)
    Archive,         // the archive cannot be read or unpacked (damaged, encrypted, unknown method)
    Disk,            // a file or folder cannot be created, written or read on this computer
};

// "other", "already_running", "no_space", "cancelled", "network", "archive", "disk".
inline const char* failure_kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::Other: return "other";
        case FailureKind::AlreadyRunning: return "already_running";
        case FailureKind::NoSpace: return "no_space";
        case FailureKind::Cancelled: return "cancelled";
        case FailureKind::Network: return "network";
        case FailureKind::Archive: return "archive";
        case FailureKind::Disk: return "disk";
    }
    return "other";
}

// The failure of a step: the player's text and its kind.
struct Failure {
    std::string text;
    FailureKind kind = FailureKind::Other;
};

template <class T = void>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }

    // The player's text of a failed step.
    const std::string& failure_text() const { return std::get<1>(state_).text; }
    FailureKind failure_kind() const { return std::get<1>(state_).kind; }
    Failure failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;
    Outcome(Failure failure) : failure_(std::move(failure)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& failure_text() const { return failure_.text; }
    FailureKind failure_kind() const { return failure_.kind; }
    Failure failure() const { return failure_; }

private:
    Failure failure_;
    bool failed_ = false;
};

}  // namespace orv
