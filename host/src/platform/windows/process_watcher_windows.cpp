// Watching started games on Windows: a handle per process, waited on together with an
// event that wakes the watcher; process snapshots tell which processes a watched one
// started, and a process's program path whether it lies in a game's folder. The groups
// and the loop are platform/process_watch_groups.
#include "platform/windows/win32.hpp"  // before tlhelp32.h, which needs windows.h
#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>

#include "platform/game_process.hpp"
#include "platform/process_watch_groups.hpp"
#include "platform/windows/process_times.hpp"

namespace orv::platform {
namespace {

namespace fs = std::filesystem;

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

HANDLE as_handle(std::intptr_t waitable) { return reinterpret_cast<HANDLE>(waitable); }
std::intptr_t as_waitable(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

class WindowsWatchSystem : public WatchSystem {
public:
    WindowsWatchSystem() { wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr); }
    ~WindowsWatchSystem() override { CloseHandle(wake_); }

    std::optional<std::intptr_t> open(const ProcessIdentity& id) override {
        if (HANDLE h = open_member(id)) return as_waitable(h);
        return std::nullopt;
    }

    // `not_before` (a parent's creation time) leaves out a process older than the one
    // it would descend from: a snapshot names a parent by number only.
    std::optional<WatchedProcess> open_found(std::int64_t pid, std::uint64_t not_before) override {
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
        if (!h) return std::nullopt;
        const std::uint64_t created = creation_time(h);
        if (has_exited(h) || created == 0 || created < not_before) {
            CloseHandle(h);
            return std::nullopt;
        }
        return WatchedProcess{{pid, created}, as_waitable(h)};
    }

    void close(std::intptr_t waitable) override { CloseHandle(as_handle(waitable)); }
    std::int64_t own_pid() const override { return GetCurrentProcessId(); }

    // Lower case, with a trailing separator, to be compared with program paths.
    fs::path folder_key(const fs::path& folder) const override {
        fs::path normal = normal_folder(folder);
        if (normal.empty()) return {};
        std::wstring key = lower(normal.make_preferred().wstring());
        if (key.back() != L'\\') key += L'\\';
        return key;
    }
    std::vector<std::int64_t> all_processes() override {
        std::vector<std::int64_t> pids;
        for (const auto& p : process_snapshot()) pids.push_back(p.pid);
        return pids;
    }
    bool lies_in(std::int64_t pid, const fs::path& folder) override {
        win::Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
        return h.valid() && image_path(h.get()).starts_with(folder.native());
    }
    Children look_for_children() override {
        return [snapshot = process_snapshot()](const ProcessIdentity& parent) {
            std::vector<std::int64_t> children;
            for (const auto& p : snapshot)
                if (static_cast<std::int64_t>(p.parent) == parent.pid) children.push_back(p.pid);
            return children;
        };
    }
    // A snapshot still names the parent of an orphan, but the next look asks only
    // about processes that run; what an ended one left is found through the folder.
    std::vector<std::int64_t> children_left_by(const ProcessIdentity&) override { return {}; }

    bool wait(const std::vector<std::intptr_t>& waitables, std::optional<std::chrono::milliseconds> timeout) override {
        std::vector<HANDLE> handles{wake_};
        // Members beyond the wait limit are looked at by ended() on every round instead.
        for (auto w : waitables)
            if (handles.size() < MAXIMUM_WAIT_OBJECTS) handles.push_back(as_handle(w));
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               timeout ? static_cast<DWORD>(timeout->count()) : INFINITE);
        return true;
    }
    bool ended(std::intptr_t waitable) override { return has_exited(as_handle(waitable)); }
    void wake() override { SetEvent(wake_); }

private:
    HANDLE wake_ = nullptr;
};

}  // namespace

bool process_running(const ProcessIdentity& process) {
    HANDLE h = open_member(process);
    if (!h) return false;
    CloseHandle(h);
    return true;
}

std::unique_ptr<ProcessWatcher> make_process_watcher(ProcessWatcher::Ended ended) {
    return std::make_unique<GroupWatcher>(std::make_unique<WindowsWatchSystem>(), std::move(ended));
}

}  // namespace orv::platform
