// Making a folder on POSIX systems without going through a link at its name.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace orv::platform {

std::error_code create_folder_no_follow(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return {};
            if (!S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) return {errno, std::generic_category()};
        } else if (errno != ENOENT) {
            return {errno, std::generic_category()};
        }
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        if (errno != EEXIST) return {errno, std::generic_category()};
        // Something appeared meanwhile: look again once.
    }
    return std::make_error_code(std::errc::file_exists);
}

}  // namespace orv::platform
