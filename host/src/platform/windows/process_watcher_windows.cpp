// Watching started games on Windows: one thread waits on a handle per process and
// once a second takes a process snapshot for the processes the watched ones started.
// When the last process of a game ends, the processes whose program lies in the
// game's folder join the game before it counts as ended (a launcher that hands over).
#include "platform/windows/win32.hpp"  // before tlhelp32.h, which needs windows.h
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <map>
#include <mutex>
#include <thread>

#include "platform/game_process.hpp"
#include "platform/windows/process_times.hpp"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kChildLookMs = 1000;

struct Member {
    ProcessIdentity id;
    HANDLE handle = nullptr;
};

struct Group {
    std::wstring folder;  // lower case, with a trailing separator; empty: none
    std::vector<Member> members;
};

void close_members(Group& group) {
    for (auto& m : group.members) CloseHandle(m.handle);
    group.members.clear();
}

bool has_exited(HANDLE process) { return WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

// A handle on the running process `id` names; null when it is gone or the number now
// belongs to a later process.
HANDLE open_member(const ProcessIdentity& id) {
    if (id.pid <= 0) return nullptr;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id.pid));
    if (!h) return nullptr;
    if (has_exited(h) || creation_time(h) != id.started) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring folder_key(const fs::path& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(folder, ec);
    if (ec) normal = folder.lexically_normal();
    if (normal == normal.root_path()) return {};
    std::wstring key = lower(normal.make_preferred().wstring());
    if (key.back() != L'\\') key += L'\\';
    return key;
}

std::wstring image_path(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
    path.resize(size);
    return lower(path);
}

struct Snapshot {
    DWORD pid;
    DWORD parent;
};

std::vector<Snapshot> process_snapshot() {
    std::vector<Snapshot> list;
    win::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return list;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap.get(), &entry); more; more = Process32NextW(snap.get(), &entry))
        list.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    return list;
}

class WindowsProcessWatcher : public ProcessWatcher {
public:
    explicit WindowsProcessWatcher(Ended ended) : ended_(std::move(ended)) {
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        thread_ = std::thread([this] { run(); });
    }

    ~WindowsProcessWatcher() override {
        stop_ = true;
        SetEvent(wake_);
        thread_.join();
        for (auto& [key, group] : groups_) close_members(group);
        CloseHandle(wake_);
    }

    bool watch(std::uint64_t key, const std::vector<ProcessIdentity>& processes, const fs::path& folder) override {
        Group group{folder_key(folder), {}};
        for (const auto& id : processes)
            if (HANDLE h = open_member(id)) group.members.push_back({id, h});
        {
            std::lock_guard lock(mutex_);
            if (group.members.empty()) take_in_folder(group);
            if (group.members.empty()) return false;
            if (auto it = groups_.find(key); it != groups_.end()) close_members(it->second);
            groups_[key] = std::move(group);
        }
        SetEvent(wake_);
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
    bool watched(DWORD pid) const {
        for (const auto& [key, group] : groups_)
            for (const auto& m : group.members)
                if (m.id.pid == static_cast<std::int64_t>(pid)) return true;
        return false;
    }

    // Adds `pid` unless it is watched already; `after` (a parent's creation time)
    // leaves out a process older than the one it would descend from. Holds mutex_.
    HANDLE adopt(Group& group, DWORD pid, std::uint64_t after = 0) {
        if (pid == GetCurrentProcessId() || watched(pid)) return nullptr;
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!h) return nullptr;
        const std::uint64_t created = creation_time(h);
        if (has_exited(h) || created == 0 || created < after) {
            CloseHandle(h);
            return nullptr;
        }
        group.members.push_back({{static_cast<std::int64_t>(pid), created}, h});
        return h;
    }

    void take_in_folder(Group& group) {
        if (group.folder.empty()) return;
        for (const auto& p : process_snapshot()) {
            if (p.pid == 0 || watched(p.pid)) continue;
            win::Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid));
            if (h.valid() && image_path(h.get()).starts_with(group.folder)) adopt(group, p.pid);
        }
    }

    void take_in_children() {
        const auto snapshot = process_snapshot();
        std::lock_guard lock(mutex_);
        for (auto& [key, group] : groups_) {
            const std::size_t known = group.members.size();
            for (std::size_t i = 0; i < known; ++i) {
                const Member parent = group.members[i];
                for (const auto& p : snapshot)
                    if (static_cast<std::int64_t>(p.parent) == parent.id.pid) adopt(group, p.pid, parent.id.started);
            }
        }
    }

    std::vector<std::uint64_t> drop_ended() {
        std::vector<std::uint64_t> ended;
        std::lock_guard lock(mutex_);
        for (auto it = groups_.begin(); it != groups_.end();) {
            Group& group = it->second;
            const bool hadMembers = !group.members.empty();
            std::erase_if(group.members, [](const Member& m) {
                if (!has_exited(m.handle)) return false;
                CloseHandle(m.handle);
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
        ULONGLONG lastLook = GetTickCount64();
        while (!stop_) {
            std::vector<HANDLE> handles{wake_};
            {
                std::lock_guard lock(mutex_);
                for (const auto& [key, group] : groups_)
                    for (const auto& m : group.members)
                        if (handles.size() < MAXIMUM_WAIT_OBJECTS) handles.push_back(m.handle);
            }
            // Members beyond the wait limit are looked at on every round instead.
            const DWORD timeout = handles.size() > 1 ? kChildLookMs : INFINITE;
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
            if (stop_) break;
            if (GetTickCount64() - lastLook >= kChildLookMs) {
                take_in_children();
                lastLook = GetTickCount64();
            }
            for (auto key : drop_ended()) ended_(key);
        }
    }

    Ended ended_;
    HANDLE wake_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Group> groups_;
    std::thread thread_;
};

}  // namespace

bool process_running(const ProcessIdentity& process) {
    HANDLE h = open_member(process);
    if (!h) return false;
    CloseHandle(h);
    return true;
}

std::unique_ptr<ProcessWatcher> make_process_watcher(ProcessWatcher::Ended ended) {
    return std::make_unique<WindowsProcessWatcher>(std::move(ended));
}

}  // namespace orv::platform
