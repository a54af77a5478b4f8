// The Deflate64 decoder on hand-made streams that reach its limits, and on 7-Zip's
// output.
#include <gtest/gtest.h>

#include <functional>

#include "zip/archive_source.hpp"
#include "zip/deflate64.hpp"
#include "zip/methods.hpp"
#include "zip/zip_error.hpp"
#include "zip/reader.hpp"
#include "test_support.hpp"
#include "zip_fixture_writer.hpp"

using namespace orv;
using namespace orv::install;
namespace fs = std::filesystem;

namespace {

// Writes a Deflate64 stream of one final fixed-Huffman block.
class FixedBlockWriter {
public:
    // Every stream starts with the three header bits, so literals and matches can follow directly
    // and finish() must come last.
    FixedBlockWriter() {
        bits(1, 1);  // final
        bits(1, 2);  // fixed codes
    }
    // The fixed table gives bytes below 144 eight-bit codes from 0x30 and the rest nine-bit codes
    // from 0x190: 'a' (97) becomes 0x91, and 200 becomes 0x1C8.
    void literal(std::uint8_t c) {
        if (c < 144) code(0x30 + c, 8);
        else code(0x190 + (c - 144), 9);
    }
    // Length symbol 257..285 with its extra bits, then distance code 0..31 with extra.
    void match(unsigned length_symbol, std::uint32_t length_extra, unsigned length_extra_bits,
               unsigned distance_code, std::uint32_t distance_extra, unsigned distance_extra_bits) {
        // Symbols 256 to 279 have seven-bit codes counted from 0, later ones eight-bit codes from
        // 0xC0, so 257 is written as 1 and 285 as 0xC5. The caller supplies the number of extra
        // bits, and nothing here checks it against the symbol, which lets a test write invalid
        // streams.
        if (length_symbol < 280) code(length_symbol - 256, 7);
        else code(0xC0 + (length_symbol - 280), 8);
        bits(length_extra, length_extra_bits);
        code(distance_code, 5);
        bits(distance_extra, distance_extra_bits);
    }
    std::string finish() {
        code(0, 7);  // end of block
        // A partly filled last byte is written out with its unused high bits zero; without this
        // the end-of-block code could be cut off.
        if (count_) out_ += char(acc_);
        return out_;
    }

private:
    // Header fields and extra bits go least significant bit first, the opposite of Huffman codes.
    void bits(std::uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) put((value >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) put((value >> i) & 1);
    }
    // Fills each byte from its lowest bit upwards and appends it once eight bits are in.
    void put(unsigned bit) {
        acc_ |= bit << count_;
        if (++count_ == 8) {
            out_ += char(acc_);
            acc_ = 0;
            count_ = 0;
        }
    }
    std::string out_;
    unsigned acc_ = 0;
    unsigned count_ = 0;
};

class StringSink : public ByteSink {
public:
    void write(const std::uint8_t* data, std::size_t size) override { out.append(reinterpret_cast<const char*>(data), size); }
    std::string out;
};

// Decodes a whole stream held in memory. Errors from the decoder pass through to the caller, which
// the corrupt-stream test relies on.
std::string inflate(const std::string& stream) {
    MemoryArchiveSource src(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    EntryInput in(src, 0, stream.size());
    StringSink sink;
    inflate_deflate64(in, sink);
    return sink.out;
}

// Repeatable noise: the same seed gives the same bytes on every run. The 32-bit state wraps on
// overflow, and its top byte is used because the low bits of such a generator repeat after short
// periods.
std::string bytes_from(unsigned seed, std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (char& c : s) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    return s;
}

}  // namespace

TEST(Deflate64, LengthAndDistanceCodesAtTheirLimits) {
    // Exactly 64 KiB, so the largest distance reaches back to the very first byte.
    const std::string history = bytes_from(9, 65536);
    // Length code 285 carries 16 extra bits on a base of 3, so 0xFFFF gives 65538, and the literal
    // before it makes 65539 bytes. Distance code 31 has base 49153, and 16383 more gives 65536.
    // Matches at distance 1 also show that a copy may overlap the bytes it is producing.
    const struct {
        const char* label;
        std::function<void(FixedBlockWriter&)> write;
        std::string expected;
    } cases[] = {
        {"code 285 with zero extra bits is length 3",
         [](FixedBlockWriter& w) { w.literal('a'); w.match(285, 0, 16, 0, 0, 0); }, "aaaa"},
        {"code 285 with all extra bits is length 65538",
         [](FixedBlockWriter& w) { w.literal('x'); w.match(285, 0xFFFF, 16, 0, 0, 0); }, std::string(65539, 'x')},
        {"distance code 31 with all extra bits is 65536",
         [&](FixedBlockWriter& w) { for (char c : history) w.literal(std::uint8_t(c)); w.match(258, 0, 0, 31, 16383, 14); },
         history + history.substr(0, 4)},
        {"distance code 30 is 32769",
         [&](FixedBlockWriter& w) { for (char c : history) w.literal(std::uint8_t(c)); w.match(257, 0, 0, 30, 0, 14); },
         history + history.substr(65536 - 32769, 3)},
        {"distance code 31 with no extra is 49153",
         [&](FixedBlockWriter& w) { for (char c : history) w.literal(std::uint8_t(c)); w.match(257, 0, 0, 31, 0, 14); },
         history + history.substr(65536 - 49153, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FixedBlockWriter w;
        c.write(w);
        EXPECT_EQ(inflate(w.finish()), c.expected);
    }
}

TEST(Deflate64, RejectsCorruptStreams) {
    // Distance code 1 means 2 bytes back when only one exists. The byte 0x07 sets the final bit
    // and block type 3, which is reserved. The hundred literals take 3 + 800 + 7 bits, or 102
    // bytes, and are cut to 40. A stored block's length 5 must be followed by its complement
    // 0xFFFA, but zeros follow.
    const struct {
        const char* label;
        std::function<std::string()> stream;
    } cases[] = {
        {"back-reference before the start",
         [] { FixedBlockWriter w; w.literal('a'); w.match(257, 0, 0, 1, 0, 0); return w.finish(); }},
        {"distance 65536 after 65535 bytes",
         [] { FixedBlockWriter w; for (int i = 0; i < 65535; ++i) w.literal('z'); w.match(257, 0, 0, 31, 16383, 14); return w.finish(); }},
        {"invalid length symbol 286", [] { FixedBlockWriter w; w.literal('a'); w.match(286, 0, 0, 0, 0, 0); return w.finish(); }},
        {"reserved block type", [] { return std::string("\x07", 1); }},
        {"stream ends early", [] { FixedBlockWriter w; for (int i = 0; i < 100; ++i) w.literal('q'); return w.finish().substr(0, 40); }},
        {"empty", [] { return std::string(); }},
        {"stored length mismatch", [] { return std::string("\x01\x05\x00\x00\x00hello", 10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(inflate(c.stream()), ZipError);
    }
}

TEST(Deflate64, StoredBlock) {
    // After the header byte come length 5 and its complement, both low byte first, then the five
    // bytes unchanged.
    EXPECT_EQ(inflate(std::string("\x01\x05\x00\xfa\xffhello", 10)), "hello");
}

TEST(Deflate64, RoundTripsSevenZipOutput) {
    test::TempDir dir;
    // Long repeats reach the 64 KiB window and long lengths; random data makes stored
    // or poorly compressible blocks.
    const std::string block = bytes_from(3, 70000);
    // The run of 200000 equal bytes is longer than the 65538 that one match can cover, so no
    // single match can encode it.
    const std::string data = test::sample_text(300000) + block + block + std::string(200000, 'r') + bytes_from(4, 100000);
    test::write_file(dir.path() / "data.bin", data);
    const std::string tool = test::seven_zip_command();
    ASSERT_FALSE(tool.empty()) << "7-Zip is not installed";
    ASSERT_EQ(test::run_command("cd '" + dir.path().string() + "' && " + tool + " a -bso0 -bsp0 -tzip -mm=Deflate64 -mx=9 a.zip data.bin >/dev/null"), 0);
    FileArchiveSource src(dir.path() / "a.zip");
    const auto entries = read_central_directory(src);
    ASSERT_EQ(entries.size(), 1u);
    // Makes sure the archive really uses Deflate64; with another method the decoder would be given
    // data it is not meant for.
    ASSERT_EQ(entries[0].method, zip_method::deflate64);
    EntryInput in(src, *locate_entry_data(src, entries[0]), entries[0].compressed_size);
    StringSink sink;
    inflate_deflate64(in, sink);
    // Compared inside EXPECT_TRUE so that a failure does not print 740000 bytes of mostly binary
    // data.
    EXPECT_TRUE(sink.out == data);
}
