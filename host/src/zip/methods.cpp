/*
 * Maps a ZIP method number to its decoder and name through one constant table. Both the support
 * check and the name lookup go through find_method, so they agree on which row a number has. The
 * table is fixed at compile time, so lookups need no locking.
 */
#include "zip/methods.hpp"

#include "zip/codecs.hpp"
#include "zip/deflate64.hpp"

namespace orv::install {
namespace {

constexpr bool kExtraCodecs = ORV_ZIP_EXTRA_CODECS != 0;

// Captureless lambdas convert to the plain EntryDecoder pointer and adapt decoders with other
// signatures; Deflate's count of leftover bytes is dropped here. Some rows hold a null decoder, so
// check built_in before calling one.
constexpr CompressionMethod kMethods[] = {
    // method, name, decoder, built in
    {zip_method::stored, "stored", [](EntryInput& in, ByteSink& out, const ZipEntry&) { copy_stored(in, out); }, true},
    {zip_method::deflate, "Deflate", [](EntryInput& in, ByteSink& out, const ZipEntry&) { inflate_deflate(in, out); }, true},
    {zip_method::deflate64, "Deflate64", [](EntryInput& in, ByteSink& out, const ZipEntry&) { inflate_deflate64(in, out); }, true},
    {12, "BZIP2", [](EntryInput& in, ByteSink& out, const ZipEntry&) { decode_bzip2(in, out); }, kExtraCodecs},
    {14, "LZMA",
     [](EntryInput& in, ByteSink& out, const ZipEntry& e) { decode_zip_lzma(in, out, e.lzma_end_marker(), e.uncompressed_size); },
     kExtraCodecs},
    {93, "Zstandard", [](EntryInput& in, ByteSink& out, const ZipEntry&) { decode_zstd(in, out); }, kExtraCodecs},
    {95, "XZ", [](EntryInput& in, ByteSink& out, const ZipEntry&) { decode_xz(in, out); }, kExtraCodecs},
    // Named only, so that the player learns which method an archive needs.
    {1, "Shrink", nullptr, false},
    {6, "Implode", nullptr, false},
    {10, "PKWARE DCL Implode", nullptr, false},
    {18, "IBM TERSE", nullptr, false},
    {19, "IBM LZ77", nullptr, false},
    {96, "JPEG", nullptr, false},
    {97, "WavPack", nullptr, false},
    {98, "PPMd", nullptr, false},
};

}  // namespace

// The pointer refers into the static table: it stays valid and is not the caller's to free.
const CompressionMethod* find_method(std::uint16_t method) {
    for (const CompressionMethod& row : kMethods)
        if (row.method == method) return &row;
    return nullptr;
}

bool is_supported_method(std::uint16_t method) {
    const CompressionMethod* row = find_method(method);
    // A row alone is not enough: 98 has one yet gives false, while 12 follows kExtraCodecs.
    return row && row->built_in;
}

const char* method_name(std::uint16_t method) {
    const CompressionMethod* row = find_method(method);
    return row ? row->name : nullptr;
}

}  // namespace orv::install
