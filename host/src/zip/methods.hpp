#pragma once
// The compression methods of ZIP entries: one row each in one table (methods.cpp),
// with the method's number, its name, its decoder and whether this build has the
// library behind it. A method without a row, or whose row is not built in, is
// unsupported: an archive with such an entry is refused before anything is written.
// A new method is one more row.
#include <cstdint>

#include "zip/entry_stream.hpp"
#include "zip/reader.hpp"

namespace orv::install {

// The methods the rest of the code names.
namespace zip_method {
constexpr std::uint16_t stored = 0;
constexpr std::uint16_t deflate = 8;
constexpr std::uint16_t deflate64 = 9;
}  // namespace zip_method

// Decodes one entry's compressed bytes into `out`, to the end of their stream; throws
// ZipError on corrupt data. `entry` is there for methods that need its fields.
using EntryDecoder = void (*)(EntryInput& in, ByteSink& out, const ZipEntry& entry);

struct CompressionMethod {
    std::uint16_t method;
    const char* name;
    EntryDecoder decoder;
    bool built_in;
};

// The row of `method`; null when there is none.
const CompressionMethod* find_method(std::uint16_t method);

// Whether entries of `method` can be decoded: a row that is built in.
bool is_supported_method(std::uint16_t method);

// The method's name ("PPMd"); null when it has no row.
const char* method_name(std::uint16_t method);

}  // namespace orv::install
