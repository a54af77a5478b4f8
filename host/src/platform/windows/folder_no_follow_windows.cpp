// Making a folder on Windows without going through a symbolic link or junction at
// its name.
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace orv::platform {

std::error_code create_folder_no_follow(const std::filesystem::path& path) {
    const std::wstring name = win::api_path(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD there = GetFileAttributesW(name.c_str());
        if (there != INVALID_FILE_ATTRIBUTES) {
            const bool folder = (there & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (!(there & FILE_ATTRIBUTE_REPARSE_POINT)) {
                if (folder) return {};
                return win::os_error(ERROR_DIRECTORY);
            }
            // A link to a folder (or a junction) goes with RemoveDirectory, a link to a
            // file with DeleteFile; neither touches what the link points to.
            if (!(folder ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str()))) return win::last_error();
        }
        if (CreateDirectoryW(name.c_str(), nullptr)) return {};
        if (GetLastError() != ERROR_ALREADY_EXISTS) return win::last_error();
    }
    return win::os_error(ERROR_ALREADY_EXISTS);
}

}  // namespace orv::platform
