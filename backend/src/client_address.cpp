/*
 * Turns a request into the text key under which its client is counted. Addresses are first brought
 * to one canonical spelling, so proxies can be matched by plain string comparison. Only a trusted
 * peer makes the forwarding header count; it is then read from right to left, and the address
 * found is widened to its network if it is IPv6.
 */
#include "client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace orv::backend {
namespace {

std::string trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The address in one canonical text form; empty when it is not an IP address.
std::string canonical(const std::string& text) {
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        char out[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    std::string inner = text;
    // Brackets around an IPv6 address are dropped. An address followed by a port does not parse
    // and gives an empty result.
    if (inner.size() > 2 && inner.front() == '[' && inner.back() == ']') inner = inner.substr(1, inner.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return {};
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char out[INET6_ADDRSTRLEN];
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        return inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

std::string counted_as(const std::string& address) {
    in6_addr v6{};
    // IPv4 text, or a peer that is no IP address, fails to parse here and is returned unchanged.
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
    // The last 8 bytes are the host half; clearing them turns "::1" into "::/64".
    std::memset(v6.s6_addr + 8, 0, 8);
    char out[INET6_ADDRSTRLEN];
    return std::string(inet_ntop(AF_INET6, &v6, out, sizeof out)) + "/64";
}

}  // namespace

std::string throttle_address(const Request& request, const std::vector<std::string>& trusted_proxies) {
    std::vector<std::string> trusted;
    // An entry that is no IP address becomes empty, and is_trusted() refuses empty text, so it
    // cannot match an unreadable peer.
    for (const std::string& p : trusted_proxies) trusted.push_back(canonical(p));
    auto is_trusted = [&](const std::string& a) {
        return !a.empty() && std::find(trusted.begin(), trusted.end(), a) != trusted.end();
    };

    std::string client = canonical(request.peer_address);
    if (is_trusted(client)) {
        // Each proxy appends the address it got the request from; walk back from the
        // nearest until an address that no trusted proxy stands for.
        std::string chain = request.header("x-forwarded-for").value_or("");
        std::size_t end = chain.size();
        // With trusted P and Q, peer P and header "A, B, Q", client goes from P to Q to B and
        // stops there; A is never read.
        while (end > 0 && is_trusted(client)) {
            std::size_t comma = chain.rfind(',', end - 1);
            std::size_t start = comma == std::string::npos ? 0 : comma + 1;
            std::string hop = canonical(trim(chain.substr(start, end - start)));
            // An unreadable hop ends the walk and keeps the last good address.
            if (hop.empty()) break;
            client = hop;
            end = comma == std::string::npos ? 0 : comma;
        }
    }
    if (client.empty()) client = request.peer_address;
    return counted_as(client);
}

}  // namespace orv::backend
