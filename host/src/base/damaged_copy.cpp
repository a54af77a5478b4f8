/*
 * Builds an unused sibling name for a damaged file from its own name and the local time, numbering
 * further tries from 2.
 */
#include "base/damaged_copy.hpp"

#include <ctime>
#include <system_error>

#include "platform/path_text.hpp"

namespace orv {

namespace fs = std::filesystem;

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

fs::path damaged_copy_name(const fs::path& file) {
    const std::string base = platform::utf8_of(file.filename()) + ".damaged-" + local_time_stamp();
    for (int n = 1;; ++n) {
        auto name = file.parent_path() / platform::path_of_utf8(n == 1 ? base : base + "-" + std::to_string(n));
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as taken and its name is
        // passed over.
        if (fs::symlink_status(name, ec).type() == fs::file_type::not_found) return name;
    }
}

}  // namespace orv
