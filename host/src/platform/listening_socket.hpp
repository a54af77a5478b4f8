#pragma once
// How a listening TCP socket claims its port, set between opening and binding it.
// Linux: a port whose earlier connections still linger in TIME_WAIT may be bound
// again (SO_REUSEADDR, which there never lets two sockets listen on one port).
// Windows: the port is claimed exclusively (SO_EXCLUSIVEADDRUSE), since Windows'
// SO_REUSEADDR would let another program bind the same port beside us.
#include <cstdint>
#include <system_error>

namespace orv::platform {

// `socket` is the system's handle of an open, unbound TCP socket.
std::error_code claim_listening_port(std::uintptr_t socket);

}  // namespace orv::platform
