#pragma once
// CRC-32 of ZIP entries, continued block by block from 0. libdeflate's is the fast one;
// a build without libdeflate (the Windows test build: Debian has no cross-built
// package of it) uses zlib's.
#include <algorithm>
#include <cstddef>
#include <cstdint>

// Builds that do not say otherwise have libdeflate.
#ifndef ORV_WITH_LIBDEFLATE
#define ORV_WITH_LIBDEFLATE 1
#endif

#if ORV_WITH_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace orv::install {

inline std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#if ORV_WITH_LIBDEFLATE
    return libdeflate_crc32(crc, data, size);
#else
    while (size > 0) {  // zlib takes at most a uInt's worth per call
        const auto block = static_cast<uInt>(std::min<std::size_t>(size, std::size_t{1} << 30));
        crc = static_cast<std::uint32_t>(::crc32(crc, data, block));
        data += block;
        size -= block;
    }
    return crc;
#endif
}

}  // namespace orv::install
