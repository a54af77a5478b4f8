#pragma once
// The two ends of decompressing one entry: its compressed bytes read in blocks from
// the archive, and a sink that takes the decompressed bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zip/archive_source.hpp"

namespace orv::install {

class EntryInput {
public:
    static constexpr std::size_t kBlockSize = 65536;

    EntryInput(const ArchiveSource& source, std::uint64_t offset, std::uint64_t length)
        : source_(source), offset_(offset), remaining_(length), buffer_(kBlockSize) {}

    // Data of unknown length (an entry with a data descriptor): blocks run to the end of
    // the archive, and the decoder finds where its stream ends.
    static EntryInput open_ended(const ArchiveSource& source, std::uint64_t offset) {
        EntryInput in(source, offset, UINT64_MAX - offset);
        in.open_ended_ = true;
        return in;
    }

    // Reads the next block of compressed bytes; an empty block means the entry's data
    // is used up. The block stays valid until the next call.
    struct Block {
        const std::uint8_t* data;
        std::size_t size;
    };
    Block next();
    std::uint64_t remaining() const { return remaining_; }
    // The archive offset just past the last block handed out.
    std::uint64_t offset() const { return offset_; }

private:
    const ArchiveSource& source_;
    std::uint64_t offset_;
    std::uint64_t remaining_;
    std::vector<std::uint8_t> buffer_;
    bool open_ended_ = false;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes decompressed bytes; throws to stop decompression (a failed write).
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;
};

}  // namespace orv::install
