// Socket addresses on Linux.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/socket_address.hpp"

namespace orv::platform {

// Builds the IPv4 loopback address as a sockaddr_in, port and address in network byte order, and
// hands it out as plain bytes.
SocketAddress loopback_ipv4(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static_assert(sizeof address <= sizeof(SocketAddress::bytes));
    SocketAddress out;
    std::memcpy(out.bytes, &address, sizeof address);
    // The 16 bytes of sockaddr_in; the rest of the array stays zero.
    out.size = sizeof address;
    return out;
}

}  // namespace orv::platform
