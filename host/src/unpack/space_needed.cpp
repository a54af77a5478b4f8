/*
 * Estimates how much an unpacking adds to the disk, from the directory's sizes and a look at the
 * files already in the install folder, and compares that with the free space.
 */
#include "unpack/space_needed.hpp"

#include "unpack/plan.hpp"

namespace orv::install {

std::uint64_t unpacked_size(const std::vector<ZipEntry>& entries) {
    std::uint64_t total = 0;
    for (const ZipEntry& entry : entries)
        if (!entry.is_folder()) total += entry.uncompressed_size;
    return total;
}

std::uint64_t unpack_space_needed(const std::vector<ZipEntry>& entries, const std::filesystem::path& dest) {
    const std::uint64_t added = unpacked_size(entries);
    std::uint64_t replaced = 0;
    for (const ZipEntry& entry : entries) {
        if (entry.is_folder()) continue;
        const auto relative = safe_relative_path(entry.name);
        if (!relative || relative->empty()) continue;
        std::error_code ec;
        // The link itself is examined, not what it points to, so a symbolic link is not counted as
        // a replaced file.
        const auto status = std::filesystem::symlink_status(dest / *relative, ec);
        if (ec || !std::filesystem::is_regular_file(status)) continue;
        const auto size = std::filesystem::file_size(dest / *relative, ec);
        if (!ec) replaced += size;
    }
    // The sizes are unsigned, so the difference must not go below zero: 100 bytes added over 150
    // replaced needs 0.
    return added > replaced ? added - replaced : 0;
}

Outcome<> check_unpack_space(const std::vector<ZipEntry>& entries, const std::filesystem::path& dest,
                             const FreeSpaceSource& free_space) {
    return check_free_space(dest, unpack_space_needed(entries, dest), free_space);
}

}  // namespace orv::install
