/*
 * Locates a ZIP archive's central directory from the tail of the file, decodes its records into
 * ZipEntry values, and resolves a single entry to the offset of its compressed bytes.
 * read_end_record() does the first step for both directory functions; nothing is kept between
 * calls, so each call reads the tail again. Damage found in the directory is thrown as ZipError
 * through fail(), while locate_entry_data() answers a bad entry by returning nothing.
 */
#include "zip/reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "zip/format.hpp"

namespace orv::install {
namespace {

using namespace zip_format;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kMaxComment = 0xFFFF;

[[noreturn]] void fail(const std::string& what) { throw ZipError("invalid Zip archive: " + what); }

void read_exact(const ArchiveSource& src, std::uint64_t offset, void* out, std::size_t n,
                const char* what) {
    // Subtracting instead of adding keeps offset + n from wrapping: with size 100, offset 90 and n
    // 20, 100 - 90 = 10 is below 20 and the read fails. The first test must stay first, or the
    // subtraction itself would wrap.
    if (offset > src.size() || src.size() - offset < n || src.read_at(offset, out, n) != n)
        fail(what);
}

struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// Finds the end-of-central-directory record by scanning back over a possible comment.
Directory read_end_record(const ArchiveSource& src) {
    const std::uint64_t file_size = src.size();
    if (file_size < kEndSize) fail("could not find the end of central directory");
    // The comment length is a 16-bit field, so the record starts at most 22 + 65535 = 65557 bytes
    // before the end.
    const std::size_t tail_len =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment));
    std::vector<std::uint8_t> tail(tail_len);
    const std::uint64_t tail_start = file_size - tail_len;
    read_exact(src, tail_start, tail.data(), tail_len, "could not read the end of central directory");

    // Runs from the last possible position down to 0; decrementing inside the condition lets an
    // unsigned counter stop after 0. A 22-byte file starts at 1 and runs the body once, with pos
    // 0.
    for (std::size_t pos = tail_len - kEndSize + 1; pos-- > 0;) {
        const std::uint8_t* rec = tail.data() + pos;
        if (le32(rec) != kEndSig) continue;
        // The comment must reach exactly to the end of the file.
        if (pos + kEndSize + le16(rec + 20) != tail_len) continue;

        Directory dir;
        dir.entries = le16(rec + 10);
        dir.size = le32(rec + 12);
        dir.offset = le32(rec + 16);
        const std::uint64_t end_offset = tail_start + pos;

        // A ZIP64 locator sits directly before the end record. Without room for its 20 bytes the
        // subtraction below would wrap; without its signature the archive is a plain one and the
        // values above stand.
        if (end_offset >= kZip64LocatorSize) {
            std::array<std::uint8_t, kZip64LocatorSize> loc{};
            read_exact(src, end_offset - kZip64LocatorSize, loc.data(), loc.size(),
                       "could not read the ZIP64 locator");
            if (le32(loc.data()) == kZip64LocatorSig) {
                std::array<std::uint8_t, kZip64EndSize> z{};
                read_exact(src, le64(loc.data() + 8), z.data(), z.size(),
                           "could not read the ZIP64 end of central directory");
                if (le32(z.data()) != kZip64EndSig)
                    fail("bad ZIP64 end of central directory signature");
                dir.entries = le64(z.data() + 32);
                dir.size = le64(z.data() + 40);
                dir.offset = le64(z.data() + 48);
            }
        }
        // Tested after the ZIP64 values have replaced the short ones, so both kinds are bounded by
        // the file size before a buffer of dir.size bytes is allocated.
        if (dir.offset > file_size || dir.size > file_size - dir.offset)
            fail("the central directory lies outside the file");
        return dir;
    }
    fail("could not find the end of central directory");
}

}  // namespace

std::optional<std::uint32_t> ZipEntry::unix_mode() const {
    if ((made_by >> 8) != 3) return std::nullopt;  // 3: Unix
    // The high half is the whole Unix mode, file type included: 0x81ED0000 gives 0x81ED, octal
    // 100755.
    return external_attributes >> 16;
}

std::uint64_t central_directory_offset(const ArchiveSource& src) { return read_end_record(src).offset; }

std::vector<ZipEntry> read_central_directory(const ArchiveSource& src) {
    const Directory dir = read_end_record(src);
    // Each entry takes at least 46 bytes: a count beyond that is a lie, not a reason to
    // reserve memory.
    if (dir.entries > dir.size / kCentralHeaderSize) fail("the entry count does not fit the central directory");

    std::vector<std::uint8_t> cd(static_cast<std::size_t>(dir.size));
    read_exact(src, dir.offset, cd.data(), cd.size(), "could not read the central directory");

    std::vector<ZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(dir.entries));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < dir.entries; ++i) {
        // pos cannot pass cd.size(), because the record's full length is checked before pos
        // advances; the subtraction therefore never wraps.
        if (cd.size() - pos < kCentralHeaderSize) fail("truncated central directory");
        const std::uint8_t* h = cd.data() + pos;
        if (le32(h) != kCentralHeaderSig) fail("bad central directory entry signature");
        ZipEntry e;
        e.made_by = le16(h + 4);
        e.flags = le16(h + 8);
        e.method = le16(h + 10);
        e.crc32 = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.uncompressed_size = le32(h + 24);
        const std::size_t name_len = le16(h + 28);
        const std::size_t extra_len = le16(h + 30);
        const std::size_t comment_len = le16(h + 32);
        e.external_attributes = le32(h + 38);
        e.local_header_offset = le32(h + 42);
        const std::size_t record = kCentralHeaderSize + name_len + extra_len + comment_len;
        if (cd.size() - pos < record) fail("truncated central directory entry");
        e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_len);
        // The pointers follow the order in which the ZIP64 extra field stores its values:
        // uncompressed size, compressed size, header offset. Swapping them would mix the values
        // up.
        if (auto fault = apply_zip64_extra({&e.uncompressed_size, &e.compressed_size, &e.local_header_offset},
                                           h + kCentralHeaderSize + name_len, extra_len))
            fail(*fault);
        entries.push_back(std::move(e));
        pos += record;
    }
    return entries;
}

std::optional<std::uint64_t> locate_entry_data(const ArchiveSource& src, const ZipEntry& entry) {
    std::array<std::uint8_t, kLocalHeaderSize> h{};
    const std::uint64_t size = src.size();
    if (entry.local_header_offset > size || size - entry.local_header_offset < kLocalHeaderSize)
        return std::nullopt;
    if (src.read_at(entry.local_header_offset, h.data(), h.size()) != h.size()) return std::nullopt;
    if (le32(h.data()) != kLocalHeaderSig) return std::nullopt;
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the central one. With a 30-byte header at 100, a 5-byte name and a 4-byte extra
    // field, the data starts at 139.
    const std::uint64_t data = entry.local_header_offset + kLocalHeaderSize + le16(h.data() + 26) +
                               le16(h.data() + 28);
    if (data > size || size - data < entry.compressed_size) return std::nullopt;
    return data;
}

}  // namespace orv::install
