#include "unpack/folder_below.hpp"

#include "platform/platform.hpp"

namespace orv::install {

std::error_code make_folder_below(const std::filesystem::path& dest, const std::filesystem::path& relative) {
    std::filesystem::path folder = dest;
    for (const auto& part : relative) {
        folder /= part;
        if (auto ec = platform::create_folder_no_follow(folder)) return ec;
    }
    return {};
}

}  // namespace orv::install
