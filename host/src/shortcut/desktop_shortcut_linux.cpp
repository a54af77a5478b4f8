// The desktop shortcut on Linux: a .desktop launcher marked executable.
#include <fstream>

#include "shortcut/shortcut.hpp"
#include "platform/path_text.hpp"

namespace orv::install {

void save_shortcut(const std::filesystem::path& desktop, const std::string& title,
                   const std::filesystem::path& target) {
    const std::filesystem::path link = desktop / platform::path_of_utf8(title + ".desktop");
    {
        std::ofstream out(link, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << desktop_entry_text(title, platform::utf8_of(target));
    }
    // Desktops start only launchers that are marked executable.
    std::error_code ec;
    std::filesystem::permissions(link, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
}

}  // namespace orv::install
