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
constexpr auto kReplaceWait = std::chrono::milliseconds(50);

DWORD write_all(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_DISK_FULL;
        content.remove_prefix(written);
    }
    return 0;
}

DWORD create_temp_beside(const std::filesystem::path& target, std::filesystem::path& temp,
                         win::Handle& file) {
    static std::atomic<unsigned> counter{0};
    const auto dir = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = dir / (L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) +
                      L"." + std::to_wstring(counter++) + L".tmp");
        file.reset(CreateFileW(win::api_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) return 0;
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return err;
    }
    return ERROR_FILE_EXISTS;
}

DWORD replace(const std::filesystem::path& temp, const std::filesystem::path& target) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(win::api_path(temp).c_str(), win::api_path(target).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        const DWORD err = GetLastError();
        if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) ||
            attempt == kReplaceRetries)
            return err;
        std::this_thread::sleep_for(kReplaceWait);
    }
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view content) {
    std::filesystem::path temp;
    win::Handle file;
    if (DWORD err = create_temp_beside(target, temp, file)) return win::os_error(err);

    DWORD err = write_all(file.get(), content);
    if (!err && !FlushFileBuffers(file.get())) err = GetLastError();
    file.reset();
    if (!err) err = replace(temp, target);
    if (err) {
        DeleteFileW(win::api_path(temp).c_str());
        return win::os_error(err);
    }
    return {};
}

}  // namespace orv::platform
