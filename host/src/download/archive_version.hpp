#pragma once
// Which version of a remote archive some bytes belong to: its address and what its
// server said of it. Bytes of one archive are only joined under one version (a resumed
// download, the ranges of an update), and an installed game's manifest records the
// version its files came from.
#include <cstdint>
#include <string>

namespace orv::install {

struct ArchiveVersion {
    std::string url;
    std::string etag;           // empty when the server sent none
    std::string last_modified;  // empty when the server sent none
    std::uint64_t size = 0;     // 0 while unknown

    // The If-Range value that asks for more of this version: a strong ETag, else
    // Last-Modified; empty when the server gave neither, and then nothing can be
    // resumed or joined safely.
    std::string if_range() const {
        // A weak ETag may not be used to join ranges.
        if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
        return last_modified;
    }
};

}  // namespace orv::install
