#pragma once
// Bytes that do not compress (xorshift output), so that an entry takes its own size in
// a ZIP archive whatever the method; the same seed gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::test {

inline std::string incompressible_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

}  // namespace orv::test
