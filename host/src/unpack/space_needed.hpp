#pragma once
// The room an unpacking needs on the install disk, checked before the install folder
// is touched: a full disk leaves it as it was.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/free_space.hpp"
#include "base/outcome.hpp"
#include "zip/reader.hpp"

namespace orv::install {

// Bytes the entries' files take once unpacked into an empty folder: their
// uncompressed sizes (folders count nothing).
std::uint64_t unpacked_size(const std::vector<ZipEntry>& entries);

// Bytes that unpacking the entries into `dest` adds to its disk: the uncompressed
// sizes of the file entries, less the sizes of files already there that the entries
// replace (an update overwrites the earlier install).
std::uint64_t unpack_space_needed(const std::vector<ZipEntry>& entries, const std::filesystem::path& dest);

// Fails when the install disk lacks unpack_space_needed.
Outcome<> check_unpack_space(const std::vector<ZipEntry>& entries, const std::filesystem::path& dest,
                             const FreeSpaceSource& free_space);

}  // namespace orv::install
