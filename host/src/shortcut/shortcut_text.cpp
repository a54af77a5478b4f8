/*
 * Decides whether a title can name a shortcut, finds the program it starts, and builds the text
 * that makes it. The target path ends up in either a PowerShell script or a desktop entry, each
 * with its own quoting. Only the search touches the disk, and no state is kept between calls.
 */
#include <system_error>

#include "shortcut/shortcut.hpp"
#include "platform/path_text.hpp"

namespace orv::install {
namespace {

// Escapes for a string value of a desktop entry.
std::string desktop_string(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// One Exec argument: double-quoted with ", `, $ and \ escaped, and % doubled.
std::string exec_argument(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        // A backslash goes before each of these characters, whereas a percent sign is doubled,
        // since Exec reads a single one as a field code.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

bool shortcut_title_allowed(std::string_view title) {
    // Read as unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
    // characters.
    for (unsigned char c : title) {
        if (c < 0x20) return false;
        switch (c) {
            case '/': case '\\': case '<': case '>': case ':': case '"': case '|': case '?': case '*':
                return false;
            default: break;
        }
    }
    return true;
}

bool has_exe_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // ".exe" has no extension, "a.b.exe" has "exe", and "GAME.EXE" does not match below because
    // case counts.
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "exe";
}

std::optional<std::filesystem::path> find_shortcut_target(const std::filesystem::path& install_dir) {
    // The error code keeps a missing or unreadable folder from throwing; it simply yields no
    // target.
    std::error_code ec;
    std::filesystem::directory_iterator it(install_dir, ec);
    if (ec) return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const auto name = it->path().filename();
        if (has_exe_extension(platform::utf8_of(name))) return install_dir / name;
    }
    return std::nullopt;
}

std::string powershell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // O'Neil becomes 'O''Neil', so the quote does not end the string.
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string powershell_shortcut_script(std::string_view link_path, std::string_view target_path) {
    return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + powershell_quoted(link_path) +
           ");$s.TargetPath=" + powershell_quoted(target_path) + ";$s.Save()";
}

std::string desktop_entry_text(std::string_view title, std::string_view target_path) {
    // The path is escaped twice, first as an argument and then as a string value: a$b becomes
    // "a\$b" and then "a\\$b" in the file.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + desktop_string(title) + "\n"
           "Exec=" + desktop_string(exec_argument(target_path)) + "\n"
           "Terminal=false\n";
}

}  // namespace orv::install
