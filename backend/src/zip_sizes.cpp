/*
 * Adds up the unpacked sizes in a ZIP's headers without extracting any data, giving up with
 * nullopt rather than returning a partial sum.
 */
#include "zip_sizes.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace orv::backend {

std::optional<std::uint64_t> unpacked_size(const std::filesystem::path& archive_path) {
    const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    if (!reader) return std::nullopt;
    // The seekable reader takes the sizes from the central directory, as an unpacker does.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) return std::nullopt;
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) == AE_IFDIR) continue;
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) return std::nullopt;
        total += static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    // The loop also stops on warnings and errors, so only reaching the end of the archive yields a
    // total; an archive of folders alone gives 0, not nullopt.
    if (status != ARCHIVE_EOF) return std::nullopt;
    return total;
}

}  // namespace orv::backend
