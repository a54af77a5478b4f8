// The system's error texts on POSIX systems.
#include <cstring>
#include <string>

#include "platform/platform.hpp"

namespace orv::platform {

std::string system_error_text(int code) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(const std::error_code& ec) { return system_error_text(ec.value()); }

}  // namespace orv::platform
