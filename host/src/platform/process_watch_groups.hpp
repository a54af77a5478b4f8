#pragma once
// The part of watching started games that is the same on every system: the groups of
// processes per game, who joins a group, when a group has ended, and the watcher's
// loop. What a system does differently (what a process is waited on by, how to wait,
// how to find processes) sits behind WatchSystem, implemented in platform/<os>/.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/game_process.hpp"

namespace orv::platform {

// A watched process as the system knows it, with what the watcher waits on for it.
struct WatchedProcess {
    ProcessIdentity id;
    std::intptr_t waitable = -1;  // a pidfd on Linux, a process handle on Windows
};

// What one system gives the watcher. wait() and ended() are called on the watcher's
// thread only, wake() from any thread, the rest under the watcher's lock, except
// open() and look_for_children(), which are called outside it.
class WatchSystem {
public:
    // The children a watched process started, as one look found them.
    using Children = std::function<std::vector<std::int64_t>(const ProcessIdentity& parent)>;

    virtual ~WatchSystem() = default;
    // Something to wait on for the process `id` names; nothing when that process is
    // gone or its number belongs to a later one.
    virtual std::optional<std::intptr_t> open(const ProcessIdentity& id) = 0;
    // The same for a process found by number, a child of a process that started at
    // `not_before` or (0) one found in a game's folder.
    virtual std::optional<WatchedProcess> open_found(std::int64_t pid, std::uint64_t not_before) = 0;
    virtual void close(std::intptr_t waitable) = 0;
    virtual std::int64_t own_pid() const = 0;

    // How a game's folder is kept for lies_in(); empty: no folder to look in.
    virtual std::filesystem::path folder_key(const std::filesystem::path& folder) const = 0;
    virtual std::vector<std::int64_t> all_processes() = 0;
    virtual bool lies_in(std::int64_t pid, const std::filesystem::path& folder_key) = 0;
    // One look at which processes the watched ones started.
    virtual Children look_for_children() = 0;
    // The children a process that just ended left, found through it while it can still
    // be asked.
    virtual std::vector<std::int64_t> children_left_by(const ProcessIdentity& ended) = 0;

    // Waits until one of `waitables` ends, wake() is called or `timeout` passes (none:
    // no limit). False when waiting itself failed and the watcher must stop.
    virtual bool wait(const std::vector<std::intptr_t>& waitables,
                      std::optional<std::chrono::milliseconds> timeout) = 0;
    // After wait(): whether the process behind `waitable` has ended.
    virtual bool ended(std::intptr_t waitable) = 0;
    virtual void wake() = 0;
};

// A folder made absolute and normal; empty for none, and for one as broad as the root,
// which would take in every process.
std::filesystem::path normal_folder(const std::filesystem::path& folder);

// The watcher over one system's primitives: one thread waits on the watched processes
// and once a second looks for the processes they started. When the last process of a
// game ends, the processes that lie in the game's folder join the game before it counts
// as ended (a game that handed over and exited at once).
class GroupWatcher : public ProcessWatcher {
public:
    GroupWatcher(std::unique_ptr<WatchSystem> system, Ended ended);
    ~GroupWatcher() override;

    bool watch(std::uint64_t key, const std::vector<ProcessIdentity>& processes,
               const std::filesystem::path& folder) override;
    std::vector<ProcessIdentity> members(std::uint64_t key) const override;

private:
    struct Group {
        std::filesystem::path folder;  // as folder_key() keeps it
        std::vector<WatchedProcess> members;
    };

    void close_members(Group& group);
    bool watched(std::int64_t pid) const;
    void adopt(Group& group, std::int64_t pid, std::uint64_t not_before);
    void take_in_folder(Group& group);
    void take_in_children();
    std::vector<std::uint64_t> drop_ended();
    void run();

    std::unique_ptr<WatchSystem> system_;
    Ended ended_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Group> groups_;
    std::thread thread_;
};

}  // namespace orv::platform
