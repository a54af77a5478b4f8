// Deleting a folder tree on Windows. Written against the wide file calls rather than
// std::filesystem::remove_all: read-only files must be made writable first, links and
// junctions must be removed without entering them, and a file that a game or a virus
// scanner still holds for a moment is retried.
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace orv::platform {
namespace {

constexpr int kBusyRetries = 10;
constexpr auto kBusyWait = std::chrono::milliseconds(100);

bool is_busy(DWORD err) {
    // A deleted file lingers while someone still holds it open, so its folder is not
    // empty for that moment.
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED ||
           err == ERROR_DIR_NOT_EMPTY;
}

template <class Op>
DWORD retry_while_busy(Op op) {
    for (int attempt = 0;; ++attempt) {
        if (op()) return 0;
        const DWORD err = GetLastError();
        if (!is_busy(err) || attempt == kBusyRetries) return err;
        std::this_thread::sleep_for(kBusyWait);
    }
}

struct Entry {
    std::filesystem::path path;
    DWORD attributes;
};

DWORD list_entries(const std::filesystem::path& dir, std::vector<Entry>& out) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = win::api_path(dir / L"*");
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND ? 0 : err;
    }
    DWORD err = 0;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        out.push_back({dir / name, found.dwFileAttributes});
    } while (FindNextFileW(find, &found));
    err = GetLastError();
    FindClose(find);
    return err == ERROR_NO_MORE_FILES ? 0 : err;
}

DWORD make_writable(const std::filesystem::path& path, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return 0;
    if (SetFileAttributesW(win::api_path(path).c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) return 0;
    return GetLastError();
}

// Removes one entry that is not a folder to descend into: a file, or a link or
// junction (which RemoveDirectoryW removes as a link when it points at a folder).
DWORD remove_leaf(const std::filesystem::path& path, DWORD attributes) {
    if (DWORD err = make_writable(path, attributes)) return err;
    const std::wstring p = win::api_path(path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return retry_while_busy([&] { return RemoveDirectoryW(p.c_str()); });
    return retry_while_busy([&] { return DeleteFileW(p.c_str()); });
}

DWORD remove_folder(const std::filesystem::path& dir, DWORD attributes) {
    std::vector<Entry> entries;
    if (DWORD err = list_entries(dir, entries)) return err;
    for (const Entry& e : entries) {
        const bool descend = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(e.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (DWORD err = descend ? remove_folder(e.path, e.attributes) : remove_leaf(e.path, e.attributes)) return err;
    }
    return remove_leaf(dir, attributes);
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& root) {
    const DWORD attributes = GetFileAttributesW(win::api_path(root).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return win::last_error();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return win::os_error(remove_leaf(root, attributes));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return win::os_error(ERROR_DIRECTORY);
    if (DWORD err = remove_folder(root, attributes)) return win::os_error(err);
    return {};
}

}  // namespace orv::platform
