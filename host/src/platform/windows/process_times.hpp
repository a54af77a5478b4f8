#pragma once
// Telling processes apart on Windows by their creation time.
#include <cstdint>

#include "platform/windows/win32.hpp"

namespace orv::platform {

// The creation time of the process behind `process` (100 ns steps since 1601); 0
// when it cannot be read.
inline std::uint64_t creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace orv::platform
