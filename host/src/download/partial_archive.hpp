#pragma once
// The archive of a running or interrupted install, kept in the launcher's per-user
// cache folder (owner-only) so that a dropped connection, a cancelled run or a
// restart of the launcher can resume it. Beside it a small JSON file records where
// the bytes came from (URL, ETag, Last-Modified), so a resume never joins bytes of
// two versions of an archive. Files there are opened without following links; a
// link in place of the archive is refused.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.hpp"
#include "download/archive_version.hpp"
#include "platform/file.hpp"

namespace orv::install {

class PartialArchive {
public:
    // The folder that holds partial archives, created owner-only when missing.
    static Outcome<std::filesystem::path> downloads_dir();
    // Where that folder is, without looking at the disk.
    static std::filesystem::path downloads_path();

    // "vidadavevuz_game_<id>.zip" (and its ".json" companion) in `dir`.
    PartialArchive(const std::filesystem::path& dir, std::uint32_t game_id);

    const std::filesystem::path& path() const { return path_; }

    // Looks at what an earlier try or run left: the number of bytes that can be
    // resumed for `url` (0 when there is nothing, or nothing that can be checked),
    // with their version in version().
    std::uint64_t resumable_bytes(const std::string& url);
    const ArchiveVersion& version() const { return version_; }

    // Starts the file over for a new version: empties it (creating it when missing)
    // and records `version`.
    Outcome<> restart(const ArchiveVersion& version);
    // Opens the file to continue after its first `offset` bytes (cutting anything
    // beyond them).
    Outcome<> resume(std::uint64_t offset);
    bool is_open() const { return file_.is_open(); }
    // Appends; 0 or the OS error code.
    int write(const void* data, std::size_t size) { return file_.write(data, size); }
    // 0 or the OS error code (a delayed write failure).
    int close() { return file_.close(); }

    // Drops the record, so the next run downloads the archive anew; the file stays.
    void forget();
    // Deletes the file and its record.
    void discard();
    // Deletes the file's name and its record at once and hands back the file, open:
    // its space is freed when that closes. Freeing the blocks of a large file takes a
    // while (a third of a second for 600 MiB on ext4), which the caller may do later.
    // Where the file cannot be opened it is deleted here, and the file handed back is
    // closed.
    platform::File discard_later();

private:
    Outcome<> open_for_writing();

    std::filesystem::path path_;
    std::filesystem::path record_path_;
    ArchiveVersion version_;
    platform::File file_;
};

// The files of partial archives in `dir` (a downloads_dir()) as a whole: a game's
// archive with everything beside it that bears its name ("vidadavevuz_game_<id>.*":
// its record, an update's ".parts" work file, a ".discarded" name). Other names are
// never touched.
namespace partial_files {

// The game whose file `name` is; nothing for any other name.
std::optional<std::uint32_t> owner(const std::string& name);

// The games that have files in `dir`.
std::vector<std::uint32_t> games(const std::filesystem::path& dir);

// Deletes the names of every file of the game in `dir` at once and hands back those
// it could open, open: their space is freed when they close (see discard_later()).
std::vector<platform::File> discard(const std::filesystem::path& dir, std::uint32_t game_id);

// The bytes the plain files of `dir` hold (links and folders count nothing).
std::uint64_t total_bytes(const std::filesystem::path& dir);

}  // namespace partial_files

}  // namespace orv::install
