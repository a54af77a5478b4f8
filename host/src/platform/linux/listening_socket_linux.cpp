// Listening sockets on Linux.
#include <sys/socket.h>

#include <cerrno>

#include "platform/listening_socket.hpp"

namespace orv::platform {

// SO_REUSEADDR must be set before bind(); it lets the port be taken while old connections linger
// in TIME_WAIT.
std::error_code claim_listening_port(std::uintptr_t socket) {
    const int on = 1;
    if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace orv::platform
