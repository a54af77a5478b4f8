#pragma once
// Builds small ZIP archives for the install tests: every method the reader knows
// except Deflate64 (7-Zip writes those), with hooks to break an entry on purpose and
// to give it extra fields and the attributes of another system.
#include <zlib.h>

#include "zip/codecs.hpp"  // ORV_ZIP_EXTRA_CODECS
#if ORV_ZIP_EXTRA_CODECS
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {

struct FixtureEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;                 // extra flag bits (1: encrypted)
    std::uint32_t unix_mode = 0;             // stored as made on Unix when not 0
    std::string raw;                         // compressed bytes to store instead (method 9 etc.)
    bool corrupt_crc = false;                // store a wrong CRC-32
    bool data_descriptor = false;            // sizes and CRC-32 after the data, not in the local header
    std::string local_name;                  // a different name for the local header
    bool in_directory = true;                // false: a local entry the central directory leaves out
    std::string extra;                       // extra-field records for both headers, after any ZIP64 record
    std::optional<std::uint8_t> made_by_host;           // 0: DOS, 3: Unix; by default what unix_mode implies
    std::optional<std::uint32_t> external_attributes;   // stored as they are instead of unix_mode << 16
};

// Returns the bytes to store for an entry. `raw` wins over the method, and method 0 stores the
// data as it is. `flags` is also an output: LZMA adds a bit that both headers must carry.
inline std::string compress_for_zip(const FixtureEntry& e, std::uint16_t& flags) {
    if (!e.raw.empty() || e.method == 0) return e.raw.empty() ? e.data : e.raw;
    const auto* in = reinterpret_cast<const std::uint8_t*>(e.data.data());
    switch (e.method) {
        case 8: {
            z_stream zs{};
            // Negative window bits make zlib write bare deflate data without its own header and
            // checksum, which is the form ZIP stores.
            deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // With room for the worst case, a single deflate() call with Z_FINISH completes the
            // stream.
            std::string out(deflateBound(&zs, e.data.size()), '\0');
            zs.next_in = const_cast<Bytef*>(in);
            zs.avail_in = static_cast<uInt>(e.data.size());
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, Z_FINISH);
            out.resize(zs.total_out);
            deflateEnd(&zs);
            return out;
        }
#if ORV_ZIP_EXTRA_CODECS
        case 12: {
            // Room for data that grows: 10000 bytes get a buffer of 10700.
            std::string out(e.data.size() + e.data.size() / 100 + 600, '\0');
            unsigned len = static_cast<unsigned>(out.size());
            // `len` goes in as the buffer's size and comes back as the compressed length.
            BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(e.data.data()),
                                     static_cast<unsigned>(e.data.size()), 9, 0, 0);
            out.resize(len);
            return out;
        }
        case 14: {
            lzma_options_lzma opt;
            lzma_lzma_preset(&opt, 6);
            lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
            std::uint8_t props[5];
            lzma_properties_encode(filters, props);
            std::string out(e.data.size() + e.data.size() / 2 + 1024, '\0');
            std::size_t pos = 0;
            // The raw encoder writes no header, so the properties a decoder needs are put in front
            // by hand below.
            lzma_raw_buffer_encode(filters, nullptr, in, e.data.size(),
                                   reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
            out.resize(pos);
            flags |= 0x0002;  // the raw encoder ends the stream with a marker
            // The explicit length 4 keeps the zero byte, at which a plain C string would end.
            return std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(props), 5) + out;
        }
        case 93: {
            std::string out(ZSTD_compressBound(e.data.size()), '\0');
            out.resize(ZSTD_compress(out.data(), out.size(), e.data.data(), e.data.size(), 3));
            return out;
        }
        case 95: {
            std::string out(lzma_stream_buffer_bound(e.data.size()), '\0');
            std::size_t pos = 0;
            // Unlike the raw LZMA above, this writes a complete xz stream with its own header and
            // check.
            lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in, e.data.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
            out.resize(pos);
            return out;
        }
#endif
    }
    return e.data;  // unknown methods: the bytes as they are
}

// Writes entries as a ZIP archive; with zip64 every size and offset goes through the
// ZIP64 extra field and the ZIP64 end records.
inline std::string build_zip(const std::vector<FixtureEntry>& entries, bool zip64 = false) {
    std::string out, cd;
    auto put16 = [](std::string& s, std::uint32_t v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); };
    auto put32 = [&](std::string& s, std::uint32_t v) { put16(s, v & 0xFFFF); put16(s, v >> 16); };
    auto put64 = [&](std::string& s, std::uint64_t v) { put32(s, std::uint32_t(v)); put32(s, std::uint32_t(v >> 32)); };
    for (const auto& e : entries) {
        std::uint16_t flags = e.flags;
        const std::string packed = compress_for_zip(e, flags);
        std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        if (e.corrupt_crc) crc ^= 0xDEADBEEF;
        const std::uint64_t offset = out.size();
        std::string extra;
        if (zip64) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, e.data.size());
            put64(extra, packed.size());
            put64(extra, offset);
        }
        extra += e.extra;
        const std::uint32_t small_u = zip64 ? 0xFFFFFFFF : std::uint32_t(e.data.size());
        const std::uint32_t small_c = zip64 ? 0xFFFFFFFF : std::uint32_t(packed.size());
        const std::uint32_t small_o = zip64 ? 0xFFFFFFFF : std::uint32_t(offset);
        if (e.data_descriptor) flags |= 0x0008;
        // local header
        const std::string& local_name = e.local_name.empty() ? e.name : e.local_name;
        put32(out, 0x04034b50); put16(out, zip64 ? 45 : 20); put16(out, flags); put16(out, e.method);
        put16(out, 0); put16(out, 0x21);
        if (e.data_descriptor) { put32(out, 0); put32(out, 0); put32(out, 0); }
        else { put32(out, crc); put32(out, small_c); put32(out, small_u); }
        put16(out, std::uint16_t(local_name.size())); put16(out, std::uint16_t(extra.size()));
        out += local_name; out += extra; out += packed;
        if (e.data_descriptor) {
            put32(out, 0x08074b50); put32(out, crc);
            if (zip64) { put64(out, packed.size()); put64(out, e.data.size()); }
            else { put32(out, std::uint32_t(packed.size())); put32(out, std::uint32_t(e.data.size())); }
        }
        if (!e.in_directory) continue;
        // central header
        const std::uint32_t host = e.made_by_host ? *e.made_by_host : (e.unix_mode ? 3u : 0u);
        put32(cd, 0x02014b50); put16(cd, (host << 8) | 45); put16(cd, zip64 ? 45 : 20);
        put16(cd, flags); put16(cd, e.method); put16(cd, 0); put16(cd, 0x21); put32(cd, crc);
        put32(cd, small_c); put32(cd, small_u); put16(cd, std::uint16_t(e.name.size()));
        put16(cd, std::uint16_t(extra.size())); put16(cd, 0); put16(cd, 0); put16(cd, 0);
        put32(cd, e.external_attributes ? *e.external_attributes : e.unix_mode << 16); put32(cd, small_o);
        cd += e.name; cd += extra;
    }
    std::size_t listed = 0;
    for (const auto& e : entries) listed += e.in_directory ? 1 : 0;
    const std::uint64_t cd_offset = out.size();
    out += cd;
    if (zip64) {
        const std::uint64_t z64 = out.size();
        put32(out, 0x06064b50); put64(out, 44); put16(out, 45); put16(out, 45); put32(out, 0); put32(out, 0);
        put64(out, listed); put64(out, listed); put64(out, cd.size()); put64(out, cd_offset);
        put32(out, 0x07064b50); put32(out, 0); put64(out, z64); put32(out, 1);
    }
    put32(out, 0x06054b50); put16(out, 0); put16(out, 0);
    put16(out, zip64 ? 0xFFFF : std::uint16_t(listed)); put16(out, zip64 ? 0xFFFF : std::uint16_t(listed));
    put32(out, zip64 ? 0xFFFFFFFF : std::uint32_t(cd.size())); put32(out, zip64 ? 0xFFFFFFFF : std::uint32_t(cd_offset));
    put16(out, 0);
    return out;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open shows here too, because the stream keeps its error state.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

// Gives "" when the file cannot be opened.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a shell command line; returns its exit status.
inline int run_command(const std::string& command) { return std::system(command.c_str()); }

// The 7-Zip command of this system (Debian's 7zip package installs 7zz).
inline std::string seven_zip_command() {
    // The first name the shell finds wins; "" means that none is installed.
    for (const char* name : {"7zz", "7z", "7za"})
        if (run_command(std::string("command -v ") + name + " >/dev/null 2>&1") == 0) return name;
    return {};
}

// Text that compresses but not to nothing: words with a counter.
inline std::string sample_text(std::size_t bytes, unsigned seed = 1) {
    std::string s;
    // Unsigned arithmetic wraps, so the same seed and length give the same text on every platform.
    std::uint32_t x = seed * 2654435761u + 1;
    while (s.size() < bytes) {
        x = x * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat quickly, so the number comes from bit 8 up.
        // Bit 8 also picks the ending: odd numbers get " data" and a line break.
        s += "entry-" + std::to_string((x >> 8) % 5000) + (x & 0x100 ? " data\n" : " more text ");
    }
    // Cuts the last piece so that the length is exactly `bytes`.
    s.resize(bytes);
    return s;
}

}  // namespace orv::test
