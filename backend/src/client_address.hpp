#pragma once
// The client address that sign-in throttling counts against.
#include <string>
#include <vector>

#include "http_types.hpp"

namespace orv::backend {

// The request's client: the connection's peer, or, when the peer is one of
// `trusted_proxies`, the nearest address in X-Forwarded-For that is not itself a
// trusted proxy. IPv4-mapped IPv6 addresses count as IPv4, and other IPv6 addresses
// by their /64 network, since one subscriber usually holds a whole /64.
std::string throttle_address(const Request& request, const std::vector<std::string>& trusted_proxies);

}  // namespace orv::backend
