#pragma once
// The page files compiled into the executable, Brotli-compressed (or stored as they
// are where the build has no Brotli decoder), and their lookup.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv {

struct CompiledAsset {
    const char* path;  // "/index.html", "/screens/auth.html", ...
    const char* mime;
    const unsigned char* packed;
    std::size_t packedSize;
    std::size_t size;  // size once decompressed
};

// The asset table (generated at build time).
std::span<const CompiledAsset> compiled_assets();

struct ServedAsset {
    std::string mime;
    std::string body;
};

// Looks an asset up by path; any query ("?t=...") or fragment is ignored. A bare "/"
// means "/index.html". Returns nothing for an unknown path.
std::optional<ServedAsset> find_asset(std::string_view pathAndQuery);

}  // namespace orv
