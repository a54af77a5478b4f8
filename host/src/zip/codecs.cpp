/*
 * Decodes the data of one ZIP entry, with one function per compression method. Each pulls blocks
 * from EntryInput, where a block of size 0 means the end, and pushes what it decodes to a ByteSink
 * through a fixed buffer, so memory does not grow with the entry's size. Corrupt or shortened data
 * ends in ZipError, by which time earlier output has already reached the sink. The LZMA and XZ
 * decoders share run_lzma; those two, BZIP2 and Zstandard do real work only when
 * ORV_ZIP_EXTRA_CODECS is set.
 */
#include "zip/codecs.hpp"

#include <zlib.h>

#if ORV_ZIP_EXTRA_CODECS
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zip/zip_error.hpp"

namespace orv::install {
namespace {

// The most that one round hands to the sink; larger output takes more rounds.
constexpr std::size_t kOutSize = 256 * 1024;
// Dictionaries larger than this are refused rather than allocated.
constexpr std::uint64_t kLzmaMemoryLimit = 512ull * 1024 * 1024;

[[noreturn]] void corrupt(const std::string& codec, const std::string& detail) {
    throw ZipError("corrupt " + codec + " data: " + detail);
}

[[noreturn]] void truncated(const std::string& codec) {
    throw ZipError("corrupt " + codec + " data: the stream ends early");
}

}  // namespace

void copy_stored(EntryInput& in, ByteSink& out) {
    for (auto block = in.next(); block.size != 0; block = in.next()) out.write(block.data, block.size);
}

// Returns how many bytes of the last block lie beyond the end of the Deflate stream, so the caller
// can tell whether input was left over.
std::size_t inflate_deflate(EntryInput& in, ByteSink& out) {
    z_stream zs{};
    // Negative window bits select raw Deflate, the form ZIP entries use, with no zlib header or
    // checksum.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw ZipError("could not start the Deflate decoder");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    std::vector<std::uint8_t> buf(kOutSize);
    bool input_done = false;
    for (;;) {
        if (zs.avail_in == 0 && !input_done) {
            auto block = in.next();
            // Once set, next() is not called again; the rounds that follow only drain what the
            // decoder still holds.
            input_done = block.size == 0;
            zs.next_in = const_cast<Bytef*>(block.data);
            zs.avail_in = static_cast<uInt>(block.size);
        }
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(buf.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that this call could make no progress. It is let through here, and
        // the test at the end of the round decides whether it means a shortened stream.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            corrupt("Deflate", zs.msg ? zs.msg : "inflate error " + std::to_string(rc));
        const std::size_t produced = buf.size() - zs.avail_out;
        if (produced) out.write(buf.data(), produced);
        if (rc == Z_STREAM_END) return zs.avail_in;
        // With the input used up, a round without output can never be followed by one with output,
        // so the loop has to stop here.
        if (input_done && produced == 0) truncated("Deflate");
    }
}

#if ORV_ZIP_EXTRA_CODECS
void decode_bzip2(EntryInput& in, ByteSink& out) {
    bz_stream bs{};
    if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) throw ZipError("could not start the BZIP2 decoder");
    std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&bs, BZ2_bzDecompressEnd);
    std::vector<std::uint8_t> buf(kOutSize);
    bool input_done = false;
    for (;;) {
        if (bs.avail_in == 0 && !input_done) {
            auto block = in.next();
            input_done = block.size == 0;
            bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(block.data));
            bs.avail_in = static_cast<unsigned>(block.size);
        }
        bs.next_out = reinterpret_cast<char*>(buf.data());
        bs.avail_out = static_cast<unsigned>(buf.size());
        const int rc = BZ2_bzDecompress(&bs);
        // A shortened stream does not show up here: BZ2_bzDecompress keeps returning BZ_OK when it
        // lacks input. Only the test for an empty round below catches it.
        if (rc != BZ_OK && rc != BZ_STREAM_END) corrupt("BZIP2", "error " + std::to_string(rc));
        const std::size_t produced = buf.size() - bs.avail_out;
        if (produced) out.write(buf.data(), produced);
        if (rc == BZ_STREAM_END) return;
        if (input_done && produced == 0) truncated("BZIP2");
    }
}

namespace {

std::string lzma_message(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "the dictionary is too large";
        case LZMA_FORMAT_ERROR: return "unrecognised format";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "data error";
        case LZMA_BUF_ERROR: return "the stream ends early";
        default: return "error " + std::to_string(static_cast<int>(rc));
    }
}

// Runs an initialised liblzma decoder to the end of its stream, first over whatever
// input it already holds, then over the entry's remaining blocks.
void run_lzma(lzma_stream& ls, EntryInput& in, ByteSink& out, const char* codec) {
    std::vector<std::uint8_t> buf(kOutSize);
    lzma_action action = LZMA_RUN;
    for (;;) {
        if (ls.avail_in == 0 && action == LZMA_RUN) {
            auto block = in.next();
            // LZMA_FINISH tells liblzma that no more input will come. It stays set, because the
            // condition above needs LZMA_RUN and liblzma does not allow a return to it. A stream
            // that stops short then comes back as LZMA_BUF_ERROR, so no separate test for an empty
            // round is needed.
            if (block.size == 0) action = LZMA_FINISH;
            ls.next_in = block.data;
            ls.avail_in = block.size;
        }
        ls.next_out = buf.data();
        ls.avail_out = buf.size();
        const lzma_ret rc = lzma_code(&ls, action);
        const std::size_t produced = buf.size() - ls.avail_out;
        if (produced) out.write(buf.data(), produced);
        if (rc == LZMA_STREAM_END) return;
        if (rc != LZMA_OK) corrupt(codec, lzma_message(rc));
    }
}

}  // namespace

void decode_zip_lzma(EntryInput& in, ByteSink& out, bool has_end_marker,
                     std::uint64_t uncompressed_size) {
    // ZIP header: version (2 bytes), properties size (2 bytes), properties (5 bytes).
    std::array<std::uint8_t, 9> head{};
    std::size_t have = 0;
    EntryInput::Block block{nullptr, 0};
    std::size_t used = 0;
    // The 9 header bytes may be spread over several blocks. With blocks of 5 and 100 bytes, the
    // second round copies 4, `used` ends at 4, and the other 96 bytes are compressed data that
    // must still reach the decoder.
    while (have < head.size()) {
        if (used == block.size) {
            block = in.next();
            used = 0;
            if (block.size == 0) truncated("LZMA");
        }
        const std::size_t n = std::min(head.size() - have, block.size - used);
        std::memcpy(head.data() + have, block.data + used, n);
        have += n;
        used += n;
    }
    // The size is little-endian: bytes 05 00 give 5.
    if ((head[2] | (head[3] << 8)) != 5) corrupt("LZMA", "unexpected properties size");

    // The .lzma header liblzma reads: the 5 property bytes, then the uncompressed size
    // (all ones: unknown, the stream carries an end marker).
    std::array<std::uint8_t, 13> alone{};
    // Skips the version and size fields, 4 bytes that the .lzma header does not have.
    std::memcpy(alone.data(), head.data() + 4, 5);
    const std::uint64_t size = has_end_marker ? UINT64_MAX : uncompressed_size;
    // Little-endian again: a size of 300 is stored as 2C 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) alone[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));

    lzma_stream ls = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&ls, kLzmaMemoryLimit) != LZMA_OK) throw ZipError("could not start the LZMA decoder");
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&ls, lzma_end);
    std::vector<std::uint8_t> buf(kOutSize);
    ls.next_in = alone.data();
    ls.avail_in = alone.size();
    ls.next_out = buf.data();
    ls.avail_out = buf.size();
    // The built header goes in alone, since it and the entry's data lie in separate buffers. A
    // dictionary over the memory limit is refused at this point, before any compressed data is
    // read.
    lzma_ret rc = lzma_code(&ls, LZMA_RUN);
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) corrupt("LZMA", lzma_message(rc));
    if (rc == LZMA_STREAM_END) return;  // nothing to decode (size 0)
    // Hands over what the header loop left of its block; if nothing is left, run_lzma begins by
    // fetching the next one.
    ls.next_in = block.data + used;
    ls.avail_in = block.size - used;
    run_lzma(ls, in, out, "LZMA");
}

void decode_xz(EntryInput& in, ByteSink& out) {
    lzma_stream ls = LZMA_STREAM_INIT;
    // With flags 0 the decoder stops after the first .xz stream. Its input starts out empty, so
    // run_lzma fetches the first block itself.
    if (lzma_stream_decoder(&ls, kLzmaMemoryLimit, 0) != LZMA_OK) throw ZipError("could not start the XZ decoder");
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&ls, lzma_end);
    run_lzma(ls, in, out, "XZ");
}

void decode_zstd(EntryInput& in, ByteSink& out) {
    std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!ds) throw ZipError("could not start the Zstandard decoder");
    std::vector<std::uint8_t> buf(kOutSize);
    ZSTD_inBuffer input{nullptr, 0, 0};
    bool input_done = false;
    // 0 once a frame is decoded and flushed completely; a following frame, if any, is
    // decoded by the next rounds.
    std::size_t hint = 1;
    for (;;) {
        if (input.pos == input.size && !input_done) {
            auto block = in.next();
            if (block.size == 0) {
                // Input may end only between frames. `hint` starts at 1 so that an entry without
                // any data is reported as truncated instead of passing as complete.
                if (hint == 0) return;
                input_done = true;
            }
            input = {block.data, block.size, 0};
        }
        ZSTD_outBuffer output{buf.data(), buf.size(), 0};
        hint = ZSTD_decompressStream(ds.get(), &output, &input);
        if (ZSTD_isError(hint)) corrupt("Zstandard", ZSTD_getErrorName(hint));
        if (output.pos) out.write(buf.data(), output.pos);
        // Room left in the output means the decoder had nothing more to flush, so the result is
        // final. A full buffer may hide more output and gets another round.
        if (input_done && output.pos < output.size) {
            if (hint == 0) return;
            truncated("Zstandard");
        }
    }
}

#else
// Never called: their rows in the method table say they are not built in.
void decode_bzip2(EntryInput&, ByteSink&) {}
// The signatures match the real decoders, so code that refers to them links in either build.
void decode_zip_lzma(EntryInput&, ByteSink&, bool, std::uint64_t) {}
void decode_xz(EntryInput&, ByteSink&) {}
void decode_zstd(EntryInput&, ByteSink&) {}
#endif  // ORV_ZIP_EXTRA_CODECS

}  // namespace orv::install
