#pragma once
// Unpacks a ZIP archive into a folder: folders first, then the file entries spread
// over worker threads, each file written once, with the result entry-by-entry
// unpacking in central-directory order would give.
#include <filesystem>
#include <vector>

#include "base/cancel_token.hpp"
#include "base/outcome.hpp"
#include "unpack/plan.hpp"
#include "unpack/unpack_options.hpp"
#include "zip/archive_source.hpp"
#include "zip/reader.hpp"

namespace orv::install {

// Writes every entry below dest. An archive with an entry that would be written but is
// encrypted or packed with an unsupported method fails before anything is written
// (check_entries_readable). Entries whose data cannot be located and unsafe names are
// skipped silently. Links already on disk below dest are replaced, never followed. A
// file that cannot be
// created or written, or an entry whose data is corrupt (CRC-32 included), fails the
// unpacking with the text for the first such entry in central-directory order;
// entries after it may or may not have been written. A cancel before the work is done
// fails it with messages::kInstallCancelled.
Outcome<> unpack_archive(const ArchiveSource& source, const std::vector<ZipEntry>& entries,
                         const std::filesystem::path& dest, const UnpackOptions& options = {});

// One entry after the other in central-directory order on the calling thread, every
// entry streamed, stopping at the first failure. unpack_archive() falls back to it for
// archives in which one path is both a file and a folder.
Outcome<> unpack_archive_in_order(const ArchiveSource& source, const std::vector<ZipEntry>& entries,
                                  const std::filesystem::path& dest, const CancelToken* cancel = nullptr);

}  // namespace orv::install
