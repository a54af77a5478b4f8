#pragma once
// Checks an installed game's files against its manifest: a file that is gone (or is
// no longer a regular file) is missing; one whose size differs, or whose CRC-32
// differs at the same size, is changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/manifest.hpp"

namespace orv::install {

struct VerifyReport {
    std::vector<std::string> missing;  // manifest paths, in manifest order
    std::vector<std::string> changed;
};

// CRC-32 of a whole file, read through `buffer` (which must not be empty); nothing
// when it cannot be read.
std::optional<std::uint32_t> file_crc32(const std::filesystem::path& path, std::vector<std::uint8_t>& buffer);

// Reads the files on `workers` threads (0: one per core).
VerifyReport verify_installed_files(const InstallManifest& manifest, const std::filesystem::path& install_dir,
                                    unsigned workers = 0);

}  // namespace orv::install
