#pragma once
// Drive names from the bit mask of present logical drives (bit 0 is "A:").
#include <cstdint>
#include <string>
#include <vector>

namespace orv::platform {

// "A:" for bit 0 up to "Z:" for bit 25, in letter order; higher bits are ignored.
// A mask with none of those bits gives {"C:"}, so the list is never empty.
std::vector<std::string> drive_letters_from_mask(std::uint32_t mask);

}  // namespace orv::platform
