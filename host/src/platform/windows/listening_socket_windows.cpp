// Listening sockets on Windows.
#include <winsock2.h>

#include "platform/listening_socket.hpp"

namespace orv::platform {

// Call it before bind(): once SO_EXCLUSIVEADDRUSE is set, no other socket can bind the same port,
// even one that sets SO_REUSEADDR.
std::error_code claim_listening_port(std::uintptr_t socket) {
    const BOOL on = TRUE;
    if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        return {::WSAGetLastError(), std::system_category()};
    }
    return {};
}

}  // namespace orv::platform
