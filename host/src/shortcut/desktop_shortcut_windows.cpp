// The desktop shortcut on Windows: a .lnk saved by PowerShell through the COM object
// WScript.Shell, run without a window and given up after a time limit.
#include <chrono>

#include "shortcut/shortcut.hpp"
#include "platform/path_text.hpp"
#include "platform/process_wait.hpp"

namespace orv::install {
namespace {

// A cold PowerShell start takes seconds on a busy machine; one that hangs must not
// keep the install from finishing.
constexpr std::chrono::seconds kPowerShellLimit{60};

}  // namespace

void save_shortcut(const std::filesystem::path& desktop, const std::string& title,
                   const std::filesystem::path& target) {
    const std::string link = platform::utf8_of(desktop / platform::path_of_utf8(title + ".lnk"));
    platform::run_and_wait("powershell",
                           {"-Command", powershell_shortcut_script(link, platform::utf8_of(target))},
                           kPowerShellLimit);
}

}  // namespace orv::install
