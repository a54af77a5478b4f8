// The sleep inhibitor on Windows: SetThreadExecutionState(ES_CONTINUOUS |
// ES_SYSTEM_REQUIRED). The state belongs to the thread that set it and lasts until
// that thread changes it or ends, so one thread of the inhibitor's own sets and clears
// it; acquire() and release() only tell that thread what is wanted.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sleep_inhibitor.hpp"
#include "platform/windows/win32.hpp"

namespace orv::platform {
namespace {

class ExecutionStateInhibitor : public SleepInhibitor {
public:
    ExecutionStateInhibitor() : thread_([this] { run(); }) {}
    ~ExecutionStateInhibitor() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_one();
        }
        thread_.join();
    }

    void acquire() override { want(true); }
    void release() override { want(false); }

private:
    void want(bool held) {
        std::lock_guard lock(mutex_);
        wanted_ = held;
        changed_.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex_);
        bool applied = false;
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || wanted_ != applied; });
            if (stopping_) break;
            applied = wanted_;
            SetThreadExecutionState(applied ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
        }
        // The thread's end clears its state anyway; say so plainly.
        if (applied) SetThreadExecutionState(ES_CONTINUOUS);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace

// The system shows no reason for this kind of block.
std::unique_ptr<SleepInhibitor> make_sleep_inhibitor(const std::string&) {
    return std::make_unique<ExecutionStateInhibitor>();
}

}  // namespace orv::platform
