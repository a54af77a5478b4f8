// Replacing a file atomically on Windows: a temporary file beside the target, flushed,
// then moved over it with MoveFileExW, which replaces the target in one step.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace orv::platform {
namespace {

// A virus scanner or an indexer may hold the old file for a moment.
constexpr int kReplaceRetries = 10;
// Ten waits between eleven tries: replace() gives up after about half a second.
constexpr auto kReplaceWait = std::chrono::milliseconds(50);

// Returns 0 or the Windows error. WriteFile takes a 32-bit length, so content goes out in chunks
// of at most 1 GiB: 2.5 GiB takes at least three calls.
DWORD write_all(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return GetLastError();
        // Success with nothing written would keep this loop running forever, so it ends as a full
        // disk.
        if (written == 0) return ERROR_DISK_FULL;
        // Moves on by what was really written, so a short write is continued, not lost.
        content.remove_prefix(written);
    }
    return 0;
}

// Creates the temporary file in the target's own folder, which keeps the later move within one
// folder. For "settings.json" in process 412 the first name is ".settings.json.412.0.tmp".
DWORD create_temp_beside(const std::filesystem::path& target, std::filesystem::path& temp,
                         win::Handle& file) {
    // Shared by all threads, so two of them saving the same target at once get different names.
    static std::atomic<unsigned> counter{0};
    const auto dir = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = dir / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) +
                      L"." + std::to_wstring(counter++) + L".tmp");
        // CREATE_NEW fails on an existing name instead of opening it, so a file left by an earlier
        // process is never overwritten. Share mode 0 keeps others from opening the file while it
        // is being written.
        file.reset(CreateFileW(win::api_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) return 0;
        const DWORD err = GetLastError();
        // Only a taken name is worth another number; a missing folder or a denied right would fail
        // the same way each time.
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return err;
    }
    return ERROR_FILE_EXISTS;
}

// Retries only errors that another program's open handle can cause. Access denied is among them,
// so a lasting refusal is reported only after all the waits.
DWORD replace(const std::filesystem::path& temp, const std::filesystem::path& target, DWORD flags) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(win::api_path(temp).c_str(), win::api_path(target).c_str(), MOVEFILE_REPLACE_EXISTING | flags))
            return 0;
        const DWORD err = GetLastError();
        if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) ||
            attempt == kReplaceRetries)
            return err;
        std::this_thread::sleep_for(kReplaceWait);
    }
}

}  // namespace

// Files in the user's profile inherit the profile's rights, which already keep other
// users out; an owner-only file needs nothing more here.
std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                      FileAccess, Durability durability) {
    std::filesystem::path temp;
    win::Handle file;
    if (DWORD err = create_temp_beside(target, temp, file)) return win::os_error(err);

    const bool on_disk = durability == Durability::OnDisk;
    DWORD err = write_all(file.get(), content);
    // Flushed before the move, so that the target's name does not come to stand for data still in
    // the cache.
    if (!err && on_disk && !FlushFileBuffers(file.get())) err = GetLastError();
    // The handle must be closed first: it shares nothing, and the move would fail with a sharing
    // violation while it is open.
    file.reset();
    if (!err) err = replace(temp, target, on_disk ? MOVEFILE_WRITE_THROUGH : 0);
    if (err) {
        // Whether the write, the flush or the move failed, the target has not been replaced, and
        // only the temporary file is cleared away.
        DeleteFileW(win::api_path(temp).c_str());
        return win::os_error(err);
    }
    return {};
}

}  // namespace orv::platform

namespace orv::platform {

std::error_code read_file_no_follow(const std::filesystem::path& path, std::string& out) {
    out.clear();
    // Opens a link itself rather than what it points to, so the attributes below show the link.
    win::Handle file(CreateFileW(win::api_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return win::os_error(GetLastError());
    // Asked of the open handle, not the path: what is checked is the very file read below, even if
    // the name is given to another meanwhile.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return win::os_error(GetLastError());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return win::os_error(ERROR_CANT_RESOLVE_FILENAME);
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            // A failed read hands out no partial content.
            out.clear();
            return win::os_error(GetLastError());
        }
        if (got == 0) break;
        out.append(buffer, got);
    }
    return {};
}

// Flushing needs write access; the file is shared with every reader and writer meanwhile.
std::error_code flush_file(const std::filesystem::path& path) {
    win::Handle file(CreateFileW(win::api_path(path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return win::os_error(GetLastError());
    // Writes out the file's cached data whichever handle wrote it, so this new handle also covers
    // what write_file_atomically() wrote through its own.
    if (!FlushFileBuffers(file.get())) return win::os_error(GetLastError());
    return {};
}

}  // namespace orv::platform
