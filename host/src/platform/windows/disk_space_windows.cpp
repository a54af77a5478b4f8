// Free space and owner-only folders on Windows.
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

#include <sddl.h>

namespace orv::platform {
namespace {

// Full control for the folder's owner and the system, inherited by everything
// inside, and nothing inherited from the parent.
constexpr const wchar_t* kOwnerOnly = L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)";

class SecurityDescriptor {
public:
    SecurityDescriptor() {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnly, SDDL_REVISION_1, &sd_, nullptr);
    }
    ~SecurityDescriptor() {
        if (sd_) LocalFree(sd_);
    }
    PSECURITY_DESCRIPTOR get() const { return sd_; }

private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
};

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(win::api_path(path).c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

std::error_code create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    const SecurityDescriptor owner_only;
    SECURITY_ATTRIBUTES sa{sizeof sa, owner_only.get(), FALSE};
    const std::wstring path = win::api_path(dir);
    if (!CreateDirectoryW(path.c_str(), owner_only.get() ? &sa : nullptr)) {
        const DWORD err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS) return win::os_error(err);
        // An existing entry must be a real folder, not a link or junction planted there.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return win::last_error();
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return win::os_error(ERROR_CANT_RESOLVE_FILENAME);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return win::os_error(ERROR_DIRECTORY);
        if (owner_only.get() &&
            !SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              owner_only.get()))
            return win::last_error();
    }
    return {};
}

}  // namespace orv::platform
