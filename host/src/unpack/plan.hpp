#pragma once
// Which entries an unpacking writes, and where: the rules for skipping entries and
// unsafe names, shared by every way of unpacking and by the install manifest.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.hpp"
#include "zip/archive_source.hpp"
#include "zip/reader.hpp"

namespace orv::install {

// The entry name as a path relative to the install folder, with / and \ both taken as
// separators and empty and "." parts dropped. Nothing when the name is unsafe on any
// system (one archive unpacks alike everywhere): absolute; a ".." part; a colon in any
// part (a drive letter, an alternate data stream); a control character; a part ending
// in a dot or a space; a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with
// any extension, in any case); a first part that names the update's staging folder
// (kStagingFolderName, in any case). Every name from outside goes through here before
// it becomes a path.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

// The folder at the top of an install folder in which an update puts its new files
// until they are swapped in (update/staging.hpp). No entry is written there: a name
// whose first part is this one (in any case) is unsafe, so the manifest and
// verify_game never see it either.
inline constexpr std::string_view kStagingFolderName = ".orv-update";

// What unpacking does with an entry, judged from its directory record alone.
struct EntryTarget {
    enum class Role {
        Skipped,     // an unsafe or empty name: nothing is written for it
        Folder,
        File,
        Unreadable,  // a file that is encrypted or packed with a method we cannot decode
    };
    Role role = Role::Skipped;
    std::filesystem::path relative;  // below the install folder, for folders and files
};
EntryTarget classify_entry(const ZipEntry& entry);

// Fails with the player's text for the first entry in directory order that would be
// written but cannot be unpacked (encrypted, an unknown method): such an archive is
// refused as a whole, before any file is written, rather than installed without it.
Outcome<> check_entries_readable(const std::vector<ZipEntry>& entries);

// The key under which two paths name the same file on this system (case is folded
// where the file system ignores it).
std::string path_key(const std::filesystem::path& relative);

// A file entry that unpacking writes: of entries with one path, the last counts.
struct WinningFile {
    std::size_t index = 0;  // position in the central directory
    std::filesystem::path relative;
};
// In central-directory order.
std::vector<WinningFile> winning_files(const std::vector<ZipEntry>& directory);

struct PlannedFile {
    std::size_t index = 0;  // position in the central directory
    const ZipEntry* entry = nullptr;
    std::uint64_t data_offset = 0;
    std::filesystem::path target;
    // A later entry writes the same file: this one is decoded and checked but not
    // written, so that each file is written once and the last entry wins.
    bool superseded = false;
};

struct UnpackPlan {
    // Every folder that entries name or need, parents before children.
    std::vector<std::filesystem::path> folders;
    // File entries in central-directory order.
    std::vector<PlannedFile> files;
    // Some path serves as a file and as a folder: only unpacking in entry order gives
    // the archive's meaning, so the entries are not spread over workers.
    bool needs_entry_order = false;
};

// Skips what unpacking skips, including entries whose data cannot be located.
UnpackPlan plan_unpack(const ArchiveSource& source, const std::vector<ZipEntry>& entries,
                       const std::filesystem::path& dest);

}  // namespace orv::install
