#pragma once
// What a step of the host's work gives back: its result, or the text the player is
// shown when it failed. Outcome<> is a step with no result of its own.
//
//   Outcome<std::uint64_t> size = measure();
//   if (!size) return size.failure_text();   // hands the failure on
//   use(*size);
#include <string>
#include <utility>
#include <variant>

namespace orv {

// The failure of a step: the player's text.
struct Failure {
    std::string text;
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
    Failure failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;
    Outcome(Failure failure) : failure_(std::move(failure.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& failure_text() const { return failure_; }
    Failure failure() const { return {failure_}; }

private:
    std::string failure_;
    bool failed_ = false;
};

}  // namespace orv
