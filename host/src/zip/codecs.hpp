#pragma once
// Stream decoders for the compression methods that packaged libraries handle:
// stored, Deflate (zlib), BZIP2 (libbz2), LZMA and XZ (liblzma), Zstandard (libzstd).
// Each reads the entry's compressed bytes to the end of its stream and throws
// ZipError on corrupt data.
#include "zip/entry_stream.hpp"

// A build without the BZIP2, LZMA/XZ and Zstandard libraries (the Windows test build)
// defines ORV_ZIP_EXTRA_CODECS=0: their rows in the method table (methods.cpp) are
// then not built in.
#ifndef ORV_ZIP_EXTRA_CODECS
#define ORV_ZIP_EXTRA_CODECS 1
#endif

namespace orv::install {

void copy_stored(EntryInput& in, ByteSink& out);
// Returns how many bytes of the last block lie past the end of the stream (what
// follows the entry's data when its length was not known).
std::size_t inflate_deflate(EntryInput& in, ByteSink& out);
void decode_bzip2(EntryInput& in, ByteSink& out);
// ZIP's LZMA: a 4-byte header (version, properties size), 5 bytes of properties, then
// the raw stream. With has_end_marker the stream ends with a marker, else after
// uncompressed_size bytes.
void decode_zip_lzma(EntryInput& in, ByteSink& out, bool has_end_marker,
                     std::uint64_t uncompressed_size);
void decode_xz(EntryInput& in, ByteSink& out);
void decode_zstd(EntryInput& in, ByteSink& out);

}  // namespace orv::install
