#pragma once
// Unpacks one file entry: Deflate entries small enough to hold in memory are decoded
// in one piece with libdeflate, everything else streams through the entry decoders.
// Both ways give the same file and the same texts on failure.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.hpp"
#include "zip/archive_source.hpp"
#include "zip/entry_stream.hpp"
#include "zip/reader.hpp"

struct libdeflate_decompressor;

namespace orv::install {

// Thrown from inside an entry when the unpacking stops early (cancelled, or an
// earlier entry failed); what was written of the entry stays.
struct UnpackStopped {};

// Asked between blocks; true stops the entry with UnpackStopped.
using StopCheck = std::function<bool()>;

// One worker's memory for whole-entry decoding: the compressed and decompressed bytes
// of one entry, never more than `limit` together.
class EntryScratch {
public:
    explicit EntryScratch(std::size_t limit);
    ~EntryScratch();
    EntryScratch(const EntryScratch&) = delete;
    EntryScratch& operator=(const EntryScratch&) = delete;

    // Whether the entry is decoded in one piece.
    bool takes_whole(const ZipEntry& entry) const;
    // Decodes the entry in one piece and checks its size and CRC-32; nothing when that
    // fails for any reason (the streaming decoder then gives the exact fault).
    std::optional<std::pair<const std::uint8_t*, std::size_t>> decode_whole(
        const ArchiveSource& source, const ZipEntry& entry, std::uint64_t data_offset);

private:
    std::size_t limit_;
    std::vector<std::uint8_t> packed_;
    std::vector<std::uint8_t> unpacked_;
    libdeflate_decompressor* decompressor_ = nullptr;
};

// Creates or truncates target and writes the entry's content into it; gives the
// owner-execute bit when the entry carries it. Fails with the player's text when the
// file cannot be created or written or the data is corrupt.
Outcome<> write_entry_file(const ArchiveSource& source, const ZipEntry& entry,
                                            std::uint64_t data_offset, const std::filesystem::path& target,
                                            EntryScratch& scratch, const StopCheck& stop);

// Decodes the entry and checks its size and CRC-32 without writing it anywhere.
Outcome<> check_entry_data(const ArchiveSource& source, const ZipEntry& entry,
                                            std::uint64_t data_offset, EntryScratch& scratch,
                                            const StopCheck& stop);

// A sink that asks `stop` before passing each block on.
class StoppableSink : public ByteSink {
public:
    StoppableSink(ByteSink& next, const StopCheck& stop) : next_(next), stop_(stop) {}
    void write(const std::uint8_t* data, std::size_t size) override {
        if (stop_ && stop_()) throw UnpackStopped{};
        next_.write(data, size);
    }

private:
    ByteSink& next_;
    const StopCheck& stop_;
};

// Takes bytes and keeps none of them.
class DiscardingSink : public ByteSink {
public:
    void write(const std::uint8_t*, std::size_t) override {}
};

}  // namespace orv::install
