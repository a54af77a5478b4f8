// Install targets on Windows: the drive letters of fixed and removable drives.
#include "platform/drive_letters.hpp"
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace orv::platform {

std::vector<std::string> available_disks() {
    const DWORD present = GetLogicalDrives();
    std::uint32_t usable = 0;
    for (int bit = 0; bit < 26; ++bit) {
        if (!(present & (DWORD{1} << bit))) continue;
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + bit), L':', L'\\', L'\0'};
        const UINT type = GetDriveTypeW(root);
        // Network, optical and RAM drives are no place to install a game.
        if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) usable |= std::uint32_t{1} << bit;
    }
    return drive_letters_from_mask(usable);
}

}  // namespace orv::platform
