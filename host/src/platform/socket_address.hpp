#pragma once
// A socket address in the system's own form (struct sockaddr_in), held as bytes so
// that code handing it to a socket library needs no system socket header.
#include <cstddef>
#include <cstdint>

namespace orv::platform {

struct SocketAddress {
    alignas(8) unsigned char bytes[32] = {};
    std::size_t size = 0;
    const void* data() const { return bytes; }
};

// 127.0.0.1 with `port`.
SocketAddress loopback_ipv4(std::uint16_t port);

}  // namespace orv::platform
