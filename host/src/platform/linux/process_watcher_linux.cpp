// Watching started games on Linux: one thread polls a pidfd per process, and once a
// second looks for the processes the watched ones started. When the last process of
// a game ends, the processes whose program or folder lies in the game's folder join
// the game before it counts as ended (a game that handed over and exited at once).
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "platform/game_process.hpp"
#include "platform/linux/proc_files.hpp"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

// How often the watched processes are asked which processes they started.
constexpr int kChildLookMs = 1000;

int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

struct Member {
    ProcessIdentity id;
    int pidfd = -1;
};

struct Group {
    fs::path folder;
    std::vector<Member> members;
};

void close_members(Group& group) {
    for (auto& m : group.members) close(m.pidfd);
    group.members.clear();
}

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

fs::path normal_folder(const fs::path& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(folder, ec);
    if (ec) normal = folder.lexically_normal();
    // A folder as broad as the root would take in every process.
    if (normal == normal.root_path()) return {};
    return normal;
}

class LinuxProcessWatcher : public ProcessWatcher {
public:
    explicit LinuxProcessWatcher(Ended ended) : ended_(std::move(ended)) {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }

    ~LinuxProcessWatcher() override {
        stop_ = true;
        wake();
        thread_.join();
        for (auto& [key, group] : groups_) close_members(group);
        if (wake_ >= 0) close(wake_);
    }

    bool watch(std::uint64_t key, const std::vector<ProcessIdentity>& processes,
               const fs::path& folder) override {
        Group group{normal_folder(folder), {}};
        for (const auto& id : processes) {
            const int fd = open_member(id);
            if (fd >= 0) group.members.push_back({id, fd});
        }
        {
            std::lock_guard lock(mutex_);
            // A program that handed over and ended before it could be watched.
            if (group.members.empty()) take_in_folder(group);
            if (group.members.empty()) return false;
            if (auto it = groups_.find(key); it != groups_.end()) close_members(it->second);
            groups_[key] = std::move(group);
        }
        wake();
        return true;
    }

    std::vector<ProcessIdentity> members(std::uint64_t key) const override {
        std::lock_guard lock(mutex_);
        std::vector<ProcessIdentity> ids;
        if (auto it = groups_.find(key); it != groups_.end())
            for (const auto& m : it->second.members) ids.push_back(m.id);
        return ids;
    }

private:
    void wake() {
        const std::uint64_t one = 1;
        while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    bool watched(pid_t pid) const {
        for (const auto& [key, group] : groups_)
            for (const auto& m : group.members)
                if (m.id.pid == pid) return true;
        return false;
    }

    // Adds `pid` to the group unless some group has it already. Holds mutex_.
    void adopt(Group& group, pid_t pid) {
        if (pid == getpid() || watched(pid)) return;
        const auto start = process_start_ticks(pid);
        if (!start) return;
        const ProcessIdentity id{pid, *start};
        const int fd = open_member(id);
        if (fd >= 0) group.members.push_back({id, fd});
    }

    // The processes that lie in the group's folder join it. Holds mutex_.
    void take_in_folder(Group& group) {
        if (group.folder.empty()) return;
        for (pid_t pid : all_processes())
            if (process_lies_in(pid, group.folder)) adopt(group, pid);
    }

    // Once a second: the processes each watched one started join its group.
    void take_in_children() {
        std::lock_guard lock(mutex_);
        for (auto& [key, group] : groups_) {
            const std::size_t known = group.members.size();
            for (std::size_t i = 0; i < known; ++i)
                for (pid_t child : child_processes(static_cast<pid_t>(group.members[i].id.pid)))
                    adopt(group, child);
        }
    }

    // Drops the members whose pidfd says they ended; groups left empty look for
    // processes in their folder, and those that find none have ended. Holds mutex_.
    std::vector<std::uint64_t> drop_ended(const std::vector<pollfd>& fds) {
        std::vector<std::uint64_t> ended;
        for (auto it = groups_.begin(); it != groups_.end();) {
            Group& group = it->second;
            const bool hadMembers = !group.members.empty();
            std::erase_if(group.members, [&](const Member& m) {
                const auto f = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == m.pidfd; });
                if (f == fds.end() || !(f->revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return false;
                // Children it started just before it ended may not be known yet.
                for (pid_t child : child_processes(static_cast<pid_t>(m.id.pid))) adopt(group, child);
                close(m.pidfd);
                return true;
            });
            if (hadMembers && group.members.empty()) take_in_folder(group);
            if (group.members.empty()) {
                ended.push_back(it->first);
                it = groups_.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }

    void run() {
        auto lastLook = std::chrono::steady_clock::now();
        while (!stop_) {
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            {
                std::lock_guard lock(mutex_);
                for (const auto& [key, group] : groups_)
                    for (const auto& m : group.members) fds.push_back({m.pidfd, POLLIN, 0});
            }
            const int timeout = fds.size() > 1 ? kChildLookMs : -1;
            const int ready = poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                while (read(wake_, &count, sizeof count) > 0) {
                }
            }
            if (stop_) break;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastLook >= std::chrono::milliseconds(kChildLookMs)) {
                take_in_children();
                lastLook = now;
            }
            std::vector<std::uint64_t> ended;
            if (ready > 0) {
                std::lock_guard lock(mutex_);
                ended = drop_ended(fds);
            }
            for (auto key : ended) ended_(key);
        }
    }

    Ended ended_;
    int wake_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Group> groups_;
    std::thread thread_;
};

}  // namespace

bool process_running(const ProcessIdentity& process) {
    return process.pid > 0 && process_start_ticks(static_cast<pid_t>(process.pid)) == process.started;
}

std::unique_ptr<ProcessWatcher> make_process_watcher(ProcessWatcher::Ended ended) {
    return std::make_unique<LinuxProcessWatcher>(std::move(ended));
}

}  // namespace orv::platform
