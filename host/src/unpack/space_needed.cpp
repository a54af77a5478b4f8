#include "unpack/space_needed.hpp"

#include "unpack/unpack.hpp"

namespace orv::install {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// Tenths of a unit of `unit` bytes, rounded half up, without overflowing.
std::uint64_t tenths(std::uint64_t bytes, std::uint64_t unit) {
    return bytes / unit * 10 + ((bytes % unit) * 10 + unit / 2) / unit;
}

std::string with_decimal_comma(std::uint64_t tenths_value, const char* unit) {
    return std::to_string(tenths_value / 10) + "," + std::to_string(tenths_value % 10) + " " + unit;
}

std::filesystem::path nearest_existing(std::filesystem::path place) {
    std::error_code ec;
    while (!std::filesystem::exists(place, ec) && place.has_relative_path() && place != place.parent_path())
        place = place.parent_path();
    return place;
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
    const std::uint64_t mib_tenths = tenths(bytes, kMiB);
    // 1023,96 МБ would show as "1024,0 МБ": such a size already reads as gigabytes.
    if (mib_tenths >= 10240) return with_decimal_comma(tenths(bytes, 1024 * kMiB), "ГБ");
    return with_decimal_comma(mib_tenths, "МБ");
}

std::string not_enough_space_text(std::uint64_t needed, std::uint64_t available) {
    return "Недостаточно места на диске: нужно " + format_size(needed) + ", свободно " + format_size(available);
}

std::optional<std::string> check_free_space(const std::filesystem::path& place, std::uint64_t needed,
                                            const FreeSpaceSource& free_space) {
    if (!free_space) return std::nullopt;
    const auto available = free_space(nearest_existing(place));
    if (!available || *available >= needed) return std::nullopt;
    return not_enough_space_text(needed, *available);
}

std::uint64_t unpack_space_needed(const std::vector<ZipEntry>& entries, const std::filesystem::path& dest) {
    std::uint64_t added = 0, replaced = 0;
    for (const ZipEntry& entry : entries) {
        if (entry.is_folder()) continue;
        added += entry.uncompressed_size;
        const auto relative = safe_relative_path(entry.name);
        if (!relative || relative->empty()) continue;
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(dest / *relative, ec);
        if (ec || !std::filesystem::is_regular_file(status)) continue;
        const auto size = std::filesystem::file_size(dest / *relative, ec);
        if (!ec) replaced += size;
    }
    return added > replaced ? added - replaced : 0;
}

std::optional<std::string> check_unpack_space(const std::vector<ZipEntry>& entries,
                                              const std::filesystem::path& dest,
                                              const FreeSpaceSource& free_space) {
    return check_free_space(dest, unpack_space_needed(entries, dest), free_space);
}

}  // namespace orv::install
