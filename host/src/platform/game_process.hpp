#pragma once
// Started games, watched without being held: the launcher learns when a game and
// every process it handed over to have ended, and nothing more. The watcher's groups
// and loop live in platform/process_watch_groups, over primitives from
// platform/linux/ and platform/windows/.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv::platform {

// One process, told apart from a later one that reuses its number by the moment it
// started (Linux: clock ticks since boot; Windows: its creation time).
struct ProcessIdentity {
    std::int64_t pid = 0;
    std::uint64_t started = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

// Starts a program and lets it go like start_detached(), and tells which process it
// became. Returns 0 on success, else the OS error code.
int start_detached(const std::filesystem::path& program, ProcessIdentity& started);

// Whether that process still runs (the same process, not a later one with its number).
bool process_running(const ProcessIdentity& process);

// Watches groups of processes on one thread of its own. A group is a game: the
// processes given, the processes they start while watched, and, when the last of
// those ends, any process whose program, working folder or first arguments lie in
// the game's folder. `ended` is called on the watcher's thread, once per group, when
// nothing of the group runs any more.
class ProcessWatcher {
public:
    using Ended = std::function<void(std::uint64_t key)>;
    virtual ~ProcessWatcher() = default;
    // Starts watching; false when none of `processes` runs any more (then `ended` is
    // not called). A key already watched is replaced.
    virtual bool watch(std::uint64_t key, const std::vector<ProcessIdentity>& processes,
                       const std::filesystem::path& folder) = 0;
    // The processes of a group that run now; empty for a key not watched.
    virtual std::vector<ProcessIdentity> members(std::uint64_t key) const = 0;
};

// `ended` must not call back into the watcher. The watcher's thread ends with it.
std::unique_ptr<ProcessWatcher> make_process_watcher(ProcessWatcher::Ended ended);

}  // namespace orv::platform
