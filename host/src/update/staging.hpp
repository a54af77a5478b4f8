#pragma once
// An update that never touches the installed game until the new files are complete.
// Every new or changed file is written into `<game>/.orv-update/files/` (inside the
// game's folder, so on its disk, and the swap is renames); the installed version stays
// as it was and startable meanwhile, and its manifest says what it is. Once all is
// written, swap_in() puts the files in place:
//
//   1. `<game>/.orv-update/journal.json` is written (atomically, put on the disk): the
//      new manifest, the folders the archive names and the files the new version drops.
//   2. Each staged file's installed copy moves aside into `.orv-update/old/`, and the
//      staged file takes its place; each dropped file moves aside too. The moves are
//      renames, made through make_folder_below(), so never through a link.
//   3. The new manifest is written (on the disk), then the staging folder goes with
//      everything in it.
//
// A move that fails (a file the running game holds open on Windows, say) moves back
// everything moved so far: the installed version is as it was, and the run fails.
// A run that is killed leaves the folder to settle_staging(), which the next run of
// any install into that folder calls first: with a journal (the kill came during the
// swap, when every new file was complete) it finishes the swap forward, manifest
// included; without one (the kill came while files were still arriving, and nothing
// installed was touched) it deletes the staging folder. Either way the folder holds
// one version, never a mix, and no staging folder is left to grow.
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/outcome.hpp"
#include "update/manifest.hpp"
#include "zip/reader.hpp"

namespace orv::install {

// The staging folder of an install folder.
std::filesystem::path staging_folder(const std::filesystem::path& dest);

// Finishes or deletes what a killed update left in `dest` (see above). Nothing to do
// when there is no staging folder; a link or file at its name is removed as such.
std::error_code settle_staging(const std::filesystem::path& dest);

class UpdateStaging {
public:
    // Makes the staging folder anew and empty (after settle_staging(dest)), as a real
    // folder: a link at its name is replaced, never followed.
    explicit UpdateStaging(std::filesystem::path dest);
    // Deletes the staging folder unless swap_in() put everything in place: a failed,
    // paused or cancelled update leaves the installed version and nothing else.
    ~UpdateStaging();
    UpdateStaging(const UpdateStaging&) = delete;
    UpdateStaging& operator=(const UpdateStaging&) = delete;

    // Why the folder could not be made; none when it is ready.
    std::error_code error() const { return error_; }
    // Where the new files are unpacked, as if it were the game's folder.
    const std::filesystem::path& files() const { return files_; }
    // Empties files() again (a whole download that starts over unpacks everything anew).
    void clear();

    // Puts the staged files in place of the installed ones, drops the files of
    // `previous` that `next` no longer lists (files no manifest lists, such as the
    // player's saves, stay), makes the folders `directory` names, then writes `next`
    // as the folder's manifest. Fails with the player's text, the installed version
    // kept, when a move fails.
    Outcome<> swap_in(const std::vector<ZipEntry>& directory, const InstallManifest& next,
                      const std::optional<InstallManifest>& previous);

private:
    std::filesystem::path dest_;
    std::filesystem::path folder_;
    std::filesystem::path files_;
    std::error_code error_;
    bool swapped_ = false;
};

}  // namespace orv::install
