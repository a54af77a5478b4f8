#pragma once
// What a ZIP archive weighs on the player's disk once unpacked, read from the
// archive's central directory with libarchive.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace orv::backend {

// The sum of the sizes of every entry that is not a folder; nothing when the file is
// missing, no ZIP archive, or an entry's size is not recorded.
std::optional<std::uint64_t> unpacked_size(const std::filesystem::path& archive);

}  // namespace orv::backend
