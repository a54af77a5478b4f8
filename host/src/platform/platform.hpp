#pragma once
// Operating-system facts the host needs, behind one small interface. The POSIX
// implementation lives in platform/linux/, the Windows one in platform/windows/.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orv::platform {

// Per-user roaming application-data folder (Linux: $XDG_CONFIG_HOME, else ~/.config).
std::optional<std::filesystem::path> roaming_data_dir();
// The user's folder for temporary files.
std::filesystem::path temp_dir();
// Per-user folder for caches (Linux: $XDG_CACHE_HOME, else ~/.cache; Windows: the
// local application-data folder).
std::optional<std::filesystem::path> cache_dir();
// The user's desktop folder, if there is one.
std::optional<std::filesystem::path> desktop_dir();
// The user's home folder (Windows: USERPROFILE).
std::optional<std::filesystem::path> home_dir();

// Disks to offer as install targets; never empty. Windows: the letters of the fixed
// and removable drives present.
// POSIX: the home folder, then writable mounted file systems under /media/<user>,
// /run/media/<user> and /mnt.
std::vector<std::string> available_disks();

// Bytes this user may still write on the file system that holds `path`; nothing when
// the system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// Creates `dir` (with missing parents) readable and writable by its owner only, or
// makes an existing one so. Refuses a `dir` that is a symbolic link or not a folder.
std::error_code create_private_dir(const std::filesystem::path& dir);

// The system's text for an error code: the OS message, " (os error N)". Codes are the
// system's own (errno on Linux, GetLastError() on Windows); an error_code of the
// generic category carries an errno value on every system.
std::string system_error_text(int code);
std::string system_error_text(const std::error_code& ec);

// A path as the page writes it (Windows style, "\" separators) in this OS's form.
std::filesystem::path path_from_page(std::string_view text);

// Starts a program and lets it go: no handle kept, no zombie left. The child inherits
// the environment; a bare name is looked up on the search path. Linux: it also
// inherits the working directory and the standard handles. Windows: it starts in
// its own folder and inherits no handle. Returns 0 on success, else the OS error code.
int start_detached(const std::filesystem::path& program);

// Who may read a file the host writes.
enum class FileAccess {
    Usual,      // as the user's file-creation mask allows
    OwnerOnly,  // the owner alone (POSIX mode 0600); Windows: the profile's own rights
};

// When write_file_atomically returns.
enum class Durability {
    OnDisk,   // once the new file and its name are on the disk
    InPlace,  // once readers see the new file; flush_file() later puts it on the disk.
              // A crash before that may leave the old file, none, or an empty one.
};

// Replaces the file `target` with `content` so that a crash or a full disk leaves
// either the old file or the new one: writes a temporary file in the same folder,
// flushes it, renames it over `target` and flushes the folder. A link at `target` is
// replaced, never written through. With Durability::InPlace the flushes are left to
// flush_file(): on ext4 a flush also waits for every file written shortly before.
std::error_code write_file_atomically(const std::filesystem::path& target,
                                      std::string_view content,
                                      FileAccess access = FileAccess::Usual,
                                      Durability durability = Durability::OnDisk);

// Waits until the file at `path` and its name are on the disk. A link there is not
// followed; a file that is gone is an error, and nothing is created.
std::error_code flush_file(const std::filesystem::path& path);

// Reads the whole of a regular file without following a link at `path`: a link, a
// folder or anything else that is not a plain file is refused.
std::error_code read_file_no_follow(const std::filesystem::path& path, std::string& out);

// Makes `path` a folder (its parent must be one already) without following a link: a
// symbolic link or junction there is removed, as a link, and a folder made in its
// place; an existing folder is kept; a file there is an error.
std::error_code create_folder_no_follow(const std::filesystem::path& path);

// Deletes a folder tree depth first without following symbolic links, retrying a
// briefly busy file a bounded number of times. A link is removed as a link, also when
// `root` itself is one; a `root` that is a file is refused (not a folder). Returns the
// first failure; what was deleted before it stays deleted.
std::error_code remove_tree(const std::filesystem::path& root);

}  // namespace orv::platform
