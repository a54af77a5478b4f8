/*
 * Turns each set bit among the low 26 into a drive name, so mask 0xC gives C: and D:.
 */
#include "platform/drive_letters.hpp"

namespace orv::platform {

std::vector<std::string> drive_letters_from_mask(std::uint32_t mask) {
    std::vector<std::string> drives;
    for (int bit = 0; bit < 26; ++bit) {
        if (mask & (std::uint32_t{1} << bit)) drives.push_back(std::string(1, char('A' + bit)) + ":");
    }
    if (drives.empty()) drives.push_back("C:");
    return drives;
}

}  // namespace orv::platform
