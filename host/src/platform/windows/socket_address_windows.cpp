// Socket addresses on Windows.
#include <winsock2.h>

#include <cstring>

#include "platform/socket_address.hpp"

namespace orv::platform {

SocketAddress loopback_ipv4(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Network byte order by hand: htons() would pull in the socket library.
    address.sin_port = static_cast<u_short>(((port & 0xFF) << 8) | (port >> 8));
    address.sin_addr.S_un.S_un_b = {127, 0, 0, 1};
    static_assert(sizeof address <= sizeof(SocketAddress::bytes));
    SocketAddress out;
    std::memcpy(out.bytes, &address, sizeof address);
    out.size = sizeof address;
    return out;
}

}  // namespace orv::platform
