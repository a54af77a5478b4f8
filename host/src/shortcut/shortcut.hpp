#pragma once
// The desktop shortcut to an installed game: on Windows a .lnk made by PowerShell
// through WScript.Shell, on Linux a .desktop launcher. The texts are built by pure
// functions so they can be checked on any system.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::install {

// Whether the title can name the shortcut file: no / or \ and no character that
// Windows forbids in a file name (< > : " | ? * and control characters).
bool shortcut_title_allowed(std::string_view title);

// The shortcut's target: the first entry directly inside install_dir, in listing
// order, whose extension is exactly "exe".
std::optional<std::filesystem::path> find_shortcut_target(const std::filesystem::path& install_dir);

// The extension rule: text after the last dot; a name whose only dot leads has none.
bool has_exe_extension(std::string_view file_name);

// text as a PowerShell single-quoted string, every ' doubled.
std::string powershell_quoted(std::string_view text);
// The one-line script that saves a shortcut at link_path pointing at target_path.
std::string powershell_shortcut_script(std::string_view link_path, std::string_view target_path);

// The text of a Linux .desktop launcher named title that starts target_path.
std::string desktop_entry_text(std::string_view title, std::string_view target_path);

// Puts the shortcut on the desktop; every failure is silent.
void create_desktop_shortcut(const std::filesystem::path& install_dir, const std::string& title);

// Writes the shortcut named after title into the desktop folder, pointing at target
// (one implementation per system). Every failure is silent.
void save_shortcut(const std::filesystem::path& desktop, const std::string& title,
                   const std::filesystem::path& target);

}  // namespace orv::install
