/*
 * Runs an entry's compressed bytes through the decoder for its method and into the caller's sink,
 * with a checking sink in between that counts the bytes and computes their CRC-32. For an entry of
 * known size the totals are compared with the directory's values; for an open-ended one they are
 * returned as the result.
 */
#include "zip/entry_decompressor.hpp"

#include "zip/crc32.hpp"
#include "zip/codecs.hpp"
#include "zip/methods.hpp"

namespace orv::install {
namespace {

// Passes bytes on while counting them and updating the CRC-32; refuses more bytes than
// the entry announces, so a corrupt entry cannot fill the disk.
class CheckingSink : public ByteSink {
public:
    CheckingSink(ByteSink& next, std::uint64_t expected) : next_(next), expected_(expected) {}
    void write(const std::uint8_t* data, std::size_t size) override {
        // count_ never exceeds expected_, so the subtraction cannot wrap, whereas count_ + size
        // could.
        if (size > expected_ - count_) throw ZipError("invalid Zip archive: an entry holds more data than its size");
        crc_ = crc32_update(crc_, data, size);
        count_ += size;
        next_.write(data, size);
    }
    std::uint64_t count() const { return count_; }
    std::uint32_t crc() const { return crc_; }

private:
    ByteSink& next_;
    std::uint64_t expected_;
    std::uint64_t count_ = 0;
    std::uint32_t crc_ = 0;
};

}  // namespace

void decompress_entry(const ArchiveSource& source, const ZipEntry& entry,
                      std::uint64_t data_offset, ByteSink& sink) {
    EntryInput in(source, data_offset, entry.compressed_size);
    CheckingSink out(sink, entry.uncompressed_size);
    const CompressionMethod* method = find_method(entry.method);
    if (!method) throw ZipError("unsupported compression method " + std::to_string(entry.method));
    if (!method->built_in) throw ZipError(std::string(method->name) + " is not in this build");
    method->decoder(in, out, entry);
    // These checks come after the bytes have reached the sink, so a caller that gets an exception
    // must discard what was written.
    if (out.count() != entry.uncompressed_size) throw ZipError("invalid Zip archive: an entry holds less data than its size");
    if (out.crc() != entry.crc32) throw ZipError("CRC-32 mismatch");
}

DecodedExtent inflate_open_ended(const ArchiveSource& source, std::uint64_t data_offset, ByteSink& sink) {
    EntryInput in = EntryInput::open_ended(source, data_offset);
    CheckingSink out(sink, UINT64_MAX);
    const std::size_t unused = inflate_deflate(in, out);
    // offset() lies past the whole last block, so the unused tail is taken off: data at 100, one
    // block of 65536 and 65000 unused bytes give 65636 - 65000 - 100 = 536.
    return {in.offset() - unused - data_offset, out.count(), out.crc()};
}

}  // namespace orv::install
