#pragma once
// Unpacks a ZIP archive into a folder, entry by entry in central-directory order.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/archive_source.hpp"
#include "install/zip_reader.hpp"

namespace orv::install {

// The entry name as a path relative to the install folder, with / and \ both taken as
// separators; nothing when the name is absolute, carries a drive letter, has a ".."
// component or holds a NUL byte.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

// Writes every entry below dest. Encrypted entries, unsupported methods, entries whose
// data cannot be located and unsafe names are skipped silently. A file that cannot be
// created or written, or an entry whose data is corrupt (CRC-32 included), stops the
// unpacking: the result is the message for the player. Nothing means success.
// When `stop` is given and becomes true (from another thread), the unpacking stops
// before the next entry or the next block of the current one and fails; what was
// written stays.
std::optional<std::string> unpack_archive(const ArchiveSource& source,
                                          const std::vector<ZipEntry>& entries,
                                          const std::filesystem::path& dest,
                                          const std::atomic<bool>* stop = nullptr);

}  // namespace orv::install
