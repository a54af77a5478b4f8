#pragma once
// Whether a disk has room for what an install is about to write, and the player's
// message when it has not.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zip/reader.hpp"

namespace orv::install {

// Where free space is read from: platform::free_space in the launcher, a fake in tests.
using FreeSpaceSource = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Room kept free beside a download, so the download never fills the disk to the brim.
inline constexpr std::uint64_t kDownloadSpaceMargin = 100ull << 20;

// A size for the player: ГБ from 1 GiB up, МБ below, one decimal place after a
// decimal comma, rounded half up ("1,5 ГБ", "700,0 МБ"). Binary units, as the
// system's file manager shows them.
std::string format_size(std::uint64_t bytes);

// "Недостаточно места на диске: нужно X, свободно Y".
std::string not_enough_space_text(std::uint64_t needed, std::uint64_t available);

// Fails with not_enough_space_text when the disk holding `place` (or, when `place`
// does not exist yet, its nearest existing parent) has fewer than `needed` bytes free.
// A disk whose free space cannot be read passes.
std::optional<std::string> check_free_space(const std::filesystem::path& place, std::uint64_t needed,
                                            const FreeSpaceSource& free_space);

// Bytes that unpacking the entries into `dest` adds to its disk: the uncompressed
// sizes of the file entries, less the sizes of files already there that the entries
// replace (an update overwrites the earlier install).
std::uint64_t unpack_space_needed(const std::vector<ZipEntry>& entries, const std::filesystem::path& dest);

// The check before unpacking: fails when the install disk lacks unpack_space_needed.
std::optional<std::string> check_unpack_space(const std::vector<ZipEntry>& entries,
                                              const std::filesystem::path& dest,
                                              const FreeSpaceSource& free_space);

}  // namespace orv::install
