#pragma once
// The record of an installed game's files, kept in the per-user data folder (not in
// the game's folder): for every file its path, size and CRC-32, plus where the archive
// came from. It is written after a successful install and read to check or repair an
// installed game. One file per install folder, named by a hash of the folder's
// normalised absolute path, which is also stored inside.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "download/archive_version.hpp"
#include "platform/platform.hpp"
#include "zip/reader.hpp"

namespace orv::install {

struct ManifestFile {
    std::string path;  // relative to the install folder, "/" between parts
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};

struct InstallManifest {
    std::string installPath;  // normalised absolute path of the install folder
    ArchiveVersion archive;  // where the files came from
    std::vector<ManifestFile> files;  // in central-directory order
};

// The folder's absolute path, "." and ".." resolved by text, without a trailing
// separator.
std::filesystem::path normalised_install_path(const std::filesystem::path& install_dir);

// The files an unpacking of these entries writes: what unpacking skips is left out
// (encrypted entries, unsupported methods, unsafe names, folders), and of entries
// with one path the last counts.
InstallManifest manifest_from_directory(const std::vector<ZipEntry>& directory,
                                        const std::filesystem::path& install_dir, ArchiveVersion archive);

// Where the manifest of an install folder lives; nothing without a per-user data folder.
std::optional<std::filesystem::path> manifest_file_for(const std::filesystem::path& install_dir);

// Writes the manifest atomically, creating its folder when needed. With
// Durability::InPlace, flush_file(*manifest_file_for(folder)) puts it on the disk later.
std::error_code save_manifest(const InstallManifest& manifest,
                              platform::Durability durability = platform::Durability::OnDisk);

struct ManifestLookup {
    enum class State {
        Absent,   // never written for this folder (or no per-user data folder)
        Damaged,  // there, but not a manifest this version can read
        Present,
    };
    State state = State::Absent;
    InstallManifest manifest;
};
ManifestLookup load_manifest(const std::filesystem::path& install_dir);

// Deletes the folder's manifest; an absent one is fine.
std::error_code remove_manifest(const std::filesystem::path& install_dir);

// The manifest as stored (the JSON text), and back; exposed for tests.
std::string manifest_text(const InstallManifest& manifest);
std::optional<InstallManifest> manifest_from_text(const std::string& text);

}  // namespace orv::install
