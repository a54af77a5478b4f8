#pragma once
// Keeping the computer from going to sleep while the launcher does work that must not
// stop half-way (a download). Linux: a logind "sleep" inhibitor over the system bus;
// Windows: SetThreadExecutionState on a thread of its own.
#include <memory>
#include <string>

namespace orv::platform {

class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
    // Asks the system not to sleep, until release(). Neither call waits for the system:
    // the work is done on a thread of the inhibitor's own, in the order of the calls,
    // so they may be made under a lock or on the main thread. When the system has no
    // such service the calls do nothing.
    virtual void acquire() = 0;
    virtual void release() = 0;
};

// `reason`: the player's text the system may show next to the block.
std::unique_ptr<SleepInhibitor> make_sleep_inhibitor(const std::string& reason);

}  // namespace orv::platform
