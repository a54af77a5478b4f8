#pragma once
// The test side of the service's test seams (built into test builds only): a clock the
// test moves forward, and a gate that holds every password hash until opened.
#include <chrono>
#include <filesystem>
#include <string>

namespace orv::backend::test {

// Tests that need the seams call this first and skip when it answers false.
bool service_hooks_built();

// Pass env() to BackendOptions::env; advance() moves the service's wall clock.
class TestClock {
public:
    TestClock();
    ~TestClock();
    std::string env() const;
    void advance(std::chrono::seconds by);

private:
    std::filesystem::path file_;
    long long shift_ms_ = 0;
};

// Pass env() to BackendOptions::env. Each argon2id job of the service leaves a marker
// and then waits until open() was called.
class HashGate {
public:
    HashGate();
    ~HashGate();
    std::string env() const;
    void open();
    // Waits (up to a minute) until `count` jobs have started; false on timeout.
    bool wait_for_started(int count) const;
    int started() const;
    // The cost parameters that job `n` (from 1) checked against, or "new".
    std::string cost_of_job(int n) const;

private:
    std::filesystem::path dir_;
};

}  // namespace orv::backend::test
