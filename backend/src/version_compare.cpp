/*
 * Splits both texts at dots into numbers and lets the first differing part decide; equal versions
 * are not newer.
 */
#include "version_compare.hpp"

#include <cstdint>
#include <vector>

namespace orv::backend {
namespace {

std::vector<std::uint64_t> parts(std::string_view text) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        std::uint64_t value = 0;
        // Any 18 digits fit in 64 bits. A longer part may wrap value in the loop, which unsigned
        // arithmetic allows, and is then stored as 0.
        bool number = part.size() <= 18;
        for (char c : part) {
            if (c < '0' || c > '9') number = false;
            else value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        out.push_back(number ? value : 0);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

bool version_newer(std::string_view a, std::string_view b) {
    auto pa = parts(a);
    auto pb = parts(b);
    std::size_t n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        // For "2" against "2.0.1" the missing parts read as 0, so 0 against 1 at the third part
        // gives false.
        std::uint64_t x = i < pa.size() ? pa[i] : 0;
        std::uint64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace orv::backend
