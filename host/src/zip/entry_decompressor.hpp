#pragma once
// Decompresses one archive entry into a sink, checking its size and CRC-32.
#include <cstdint>

#include "zip/archive_source.hpp"
#include "zip/entry_stream.hpp"
#include "zip/reader.hpp"

namespace orv::install {

// Streams the entry whose data starts at data_offset into sink. Throws ZipError when
// the data is corrupt, does not match the entry's size or CRC-32, or the method is not
// supported; exceptions thrown by the sink pass through.
void decompress_entry(const ArchiveSource& source, const ZipEntry& entry,
                      std::uint64_t data_offset, ByteSink& sink);

// What decoding an entry of unknown length found.
struct DecodedExtent {
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t crc32 = 0;
};

// Streams a Deflate entry written with a data descriptor (sizes and CRC-32 unknown
// until its stream ends) into sink. Throws ZipError on corrupt or truncated data.
DecodedExtent inflate_open_ended(const ArchiveSource& source, std::uint64_t data_offset, ByteSink& sink);

}  // namespace orv::install
