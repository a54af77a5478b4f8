#pragma once
// Folders inside an install folder, made so that nothing below them can lead outside.
#include <filesystem>
#include <system_error>

namespace orv::install {

// Makes dest/relative one part at a time, each part a real folder: a link that an
// earlier install or anyone else left at one of those names is replaced, never
// followed, so what is written there stays inside dest. dest itself is taken as it is.
std::error_code make_folder_below(const std::filesystem::path& dest, const std::filesystem::path& relative);

}  // namespace orv::install
