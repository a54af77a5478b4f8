// Watching started games on Linux: a pidfd per process, polled together with an
// eventfd that wakes the watcher; /proc tells which processes a watched one started
// and which lie in a game's folder. The groups and the loop are platform/process_watch_groups.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/game_process.hpp"
#include "platform/linux/proc_files.hpp"
#include "platform/process_watch_groups.hpp"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd on the process `id` names, or -1 when that process is gone. The start time
// read after opening tells whether the number still belongs to it.
int open_member(const ProcessIdentity& id) {
    if (id.pid <= 0) return -1;
    const int fd = open_pidfd(static_cast<pid_t>(id.pid));
    if (fd < 0) return -1;
    if (process_start_ticks(static_cast<pid_t>(id.pid)) != id.started) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::int64_t> numbers(const std::vector<pid_t>& pids) { return {pids.begin(), pids.end()}; }

class LinuxWatchSystem : public WatchSystem {
public:
    LinuxWatchSystem() { wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
    ~LinuxWatchSystem() override {
        if (wake_ >= 0) close(wake_);
    }

    std::optional<std::intptr_t> open(const ProcessIdentity& id) override {
        const int fd = open_member(id);
        if (fd < 0) return std::nullopt;
        return fd;
    }

    // A child read from /proc is the parent's own, so `not_before` has nothing to add.
    std::optional<WatchedProcess> open_found(std::int64_t pid, std::uint64_t) override {
        const auto start = process_start_ticks(static_cast<pid_t>(pid));
        if (!start) return std::nullopt;
        const ProcessIdentity id{pid, *start};
        const int fd = open_member(id);
        if (fd < 0) return std::nullopt;
        return WatchedProcess{id, fd};
    }

    void close(std::intptr_t waitable) override { ::close(static_cast<int>(waitable)); }
    std::int64_t own_pid() const override { return getpid(); }

    fs::path folder_key(const fs::path& folder) const override { return normal_folder(folder); }
    std::vector<std::int64_t> all_processes() override { return numbers(platform::all_processes()); }
    bool lies_in(std::int64_t pid, const fs::path& folder) override {
        return process_lies_in(static_cast<pid_t>(pid), folder);
    }
    Children look_for_children() override {
        return [](const ProcessIdentity& parent) { return numbers(child_processes(static_cast<pid_t>(parent.pid))); };
    }
    std::vector<std::int64_t> children_left_by(const ProcessIdentity& ended) override {
        return numbers(child_processes(static_cast<pid_t>(ended.pid)));
    }

    bool wait(const std::vector<std::intptr_t>& waitables, std::optional<std::chrono::milliseconds> timeout) override {
        fds_.assign(1, {wake_, POLLIN, 0});
        for (auto w : waitables) fds_.push_back({static_cast<int>(w), POLLIN, 0});
        ready_ = poll(fds_.data(), fds_.size(), timeout ? static_cast<int>(timeout->count()) : -1);
        if (ready_ < 0 && errno != EINTR) return false;
        if (fds_[0].revents & POLLIN) {
            std::uint64_t count;
            while (read(wake_, &count, sizeof count) > 0) {
            }
        }
        return true;
    }

    bool ended(std::intptr_t waitable) override {
        if (ready_ <= 0) return false;
        const auto f = std::find_if(fds_.begin() + 1, fds_.end(), [&](const pollfd& p) { return p.fd == waitable; });
        return f != fds_.end() && (f->revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
    }

    void wake() override {
        const std::uint64_t one = 1;
        while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

private:
    int wake_ = -1;
    std::vector<pollfd> fds_;  // of the last wait(), the eventfd first
    int ready_ = 0;
};

}  // namespace

bool process_running(const ProcessIdentity& process) {
    return process.pid > 0 && process_start_ticks(static_cast<pid_t>(process.pid)) == process.started;
}

std::unique_ptr<ProcessWatcher> make_process_watcher(ProcessWatcher::Ended ended) {
    return std::make_unique<GroupWatcher>(std::make_unique<LinuxWatchSystem>(), std::move(ended));
}

}  // namespace orv::platform
