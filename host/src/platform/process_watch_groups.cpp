#include "platform/process_watch_groups.hpp"

#include <system_error>

namespace orv::platform {

namespace fs = std::filesystem;

namespace {

// How often the watched processes are asked which processes they started.
constexpr std::chrono::milliseconds kChildLook{1000};

}  // namespace

fs::path normal_folder(const fs::path& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(folder, ec);
    if (ec) normal = folder.lexically_normal();
    if (normal == normal.root_path()) return {};
    return normal;
}

GroupWatcher::GroupWatcher(std::unique_ptr<WatchSystem> system, Ended ended)
    : system_(std::move(system)), ended_(std::move(ended)) {
    thread_ = std::thread([this] { run(); });
}

GroupWatcher::~GroupWatcher() {
    stop_ = true;
    system_->wake();
    thread_.join();
    for (auto& [key, group] : groups_) close_members(group);
}

bool GroupWatcher::watch(std::uint64_t key, const std::vector<ProcessIdentity>& processes, const fs::path& folder) {
    Group group{system_->folder_key(folder), {}};
    for (const auto& id : processes)
        if (auto waitable = system_->open(id)) group.members.push_back({id, *waitable});
    {
        std::lock_guard lock(mutex_);
        // A program that handed over and ended before it could be watched.
        if (group.members.empty()) take_in_folder(group);
        if (group.members.empty()) return false;
        if (auto it = groups_.find(key); it != groups_.end()) close_members(it->second);
        groups_[key] = std::move(group);
    }
    system_->wake();
    return true;
}

std::vector<ProcessIdentity> GroupWatcher::members(std::uint64_t key) const {
    std::lock_guard lock(mutex_);
    std::vector<ProcessIdentity> ids;
    if (auto it = groups_.find(key); it != groups_.end())
        for (const auto& m : it->second.members) ids.push_back(m.id);
    return ids;
}

void GroupWatcher::close_members(Group& group) {
    for (auto& m : group.members) system_->close(m.waitable);
    group.members.clear();
}

bool GroupWatcher::watched(std::int64_t pid) const {
    for (const auto& [key, group] : groups_)
        for (const auto& m : group.members)
            if (m.id.pid == pid) return true;
    return false;
}

// Adds `pid` to the group unless some group has it already. Holds mutex_.
void GroupWatcher::adopt(Group& group, std::int64_t pid, std::uint64_t not_before) {
    if (pid == system_->own_pid() || watched(pid)) return;
    if (auto found = system_->open_found(pid, not_before)) group.members.push_back(*found);
}

// The processes that lie in the group's folder join it. Holds mutex_.
void GroupWatcher::take_in_folder(Group& group) {
    if (group.folder.empty()) return;
    for (std::int64_t pid : system_->all_processes()) {
        if (pid <= 0 || watched(pid)) continue;
        if (system_->lies_in(pid, group.folder)) adopt(group, pid, 0);
    }
}

// Once a second: the processes each watched one started join its group.
void GroupWatcher::take_in_children() {
    const auto children = system_->look_for_children();
    std::lock_guard lock(mutex_);
    for (auto& [key, group] : groups_) {
        const std::size_t known = group.members.size();
        for (std::size_t i = 0; i < known; ++i) {
            const ProcessIdentity parent = group.members[i].id;
            for (std::int64_t child : children(parent)) adopt(group, child, parent.started);
        }
    }
}

// Drops the members that ended; groups left empty look for processes in their folder,
// and those that find none have ended.
std::vector<std::uint64_t> GroupWatcher::drop_ended() {
    std::vector<std::uint64_t> ended;
    std::lock_guard lock(mutex_);
    for (auto it = groups_.begin(); it != groups_.end();) {
        Group& group = it->second;
        const bool hadMembers = !group.members.empty();
        std::vector<WatchedProcess> gone;
        std::erase_if(group.members, [&](const WatchedProcess& m) {
            if (!system_->ended(m.waitable)) return false;
            gone.push_back(m);
            return true;
        });
        for (const auto& m : gone) {
            // Children it started just before it ended may not be known yet.
            for (std::int64_t child : system_->children_left_by(m.id)) adopt(group, child, m.id.started);
            system_->close(m.waitable);
        }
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

void GroupWatcher::run() {
    auto lastLook = std::chrono::steady_clock::now();
    while (!stop_) {
        std::vector<std::intptr_t> waitables;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [key, group] : groups_)
                for (const auto& m : group.members) waitables.push_back(m.waitable);
        }
        const auto timeout = waitables.empty() ? std::nullopt : std::optional(kChildLook);
        if (!system_->wait(waitables, timeout)) break;
        if (stop_) break;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastLook >= kChildLook) {
            take_in_children();
            lastLook = now;
        }
        for (auto key : drop_ended()) ended_(key);
    }
}

}  // namespace orv::platform
