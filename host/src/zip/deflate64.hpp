#pragma once
// Decoder for Deflate64 (ZIP method 9), the "enhanced deflate" that no packaged
// library decodes: zlib stops at Deflate's 32 KiB window and libarchive lacks the
// method. It differs from Deflate in a 64 KiB window, length code 285 (base 3 with 16
// extra bits) and distance codes 30 and 31 (bases 32769 and 49153, 14 extra bits).
#include "zip/entry_stream.hpp"

namespace orv::install {

// Decodes one Deflate64 stream to its final block. Throws ZipError on corrupt data,
// including a back-reference to before the start of the output.
void inflate_deflate64(EntryInput& in, ByteSink& out);

}  // namespace orv::install
