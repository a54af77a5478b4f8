// The shortcut step of an install: a shortcut on the player's desktop to the first
// .exe directly inside the install folder, named after the game. The file itself is
// written per system (desktop_shortcut_windows.cpp, desktop_shortcut_linux.cpp).
#include "shortcut/shortcut.hpp"
#include "platform/platform.hpp"

namespace orv::install {

void create_desktop_shortcut(const std::filesystem::path& install_dir, const std::string& title) {
    if (!shortcut_title_allowed(title)) return;
    const auto target = find_shortcut_target(install_dir);
    if (!target) return;
    const auto desktop = platform::desktop_dir();
    if (!desktop) return;
    save_shortcut(*desktop, title, *target);
}

}  // namespace orv::install
