/*
 * Puts a launcher for an installed game on the user's desktop, through PowerShell on Windows and
 * as a .desktop file elsewhere. It is best effort: a refused title, no target or no desktop folder
 * ends it without a report to the caller.
 */
#include <fstream>

#include "install/shortcut.hpp"
#include "platform/platform.hpp"
#ifdef _WIN32
#include "platform/process_wait.hpp"
#endif

namespace orv::install {

void create_desktop_shortcut(const std::filesystem::path& install_dir, const std::string& title) {
    // The title becomes part of a file name, so it is checked before any path is built.
    if (!shortcut_title_allowed(title)) return;
    const auto target = find_shortcut_target(install_dir);
    if (!target) return;
#ifdef _WIN32
    const auto home = platform::home_dir();  // USERPROFILE
    if (!home) return;
    const std::string link = home->string() + "\\Desktop\\" + title + ".lnk";
    platform::run_and_wait("powershell", {"-Command", powershell_shortcut_script(link, target->string())});
#else
    const auto desktop = platform::desktop_dir();
    if (!desktop) return;
    const std::filesystem::path link = *desktop / (title + ".desktop");
    {
        // The inner scope closes the stream, so the text is written out before the permissions
        // change.
        std::ofstream out(link, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << desktop_entry_text(title, target->string());
    }
    // Desktops start only launchers that are marked executable.
    std::error_code ec;
    std::filesystem::permissions(link, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
#endif
}

}  // namespace orv::install
