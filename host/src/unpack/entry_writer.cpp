#include "unpack/entry_writer.hpp"

#include "zip/crc32.hpp"  // says whether the build has libdeflate, and includes it

#include <new>

#include "zip/entry_decompressor.hpp"
#include "messages.hpp"
#include "unpack/output_file.hpp"
#include "zip/methods.hpp"
#include "zip/zip_error.hpp"

namespace orv::install {

EntryScratch::EntryScratch(std::size_t limit) : limit_(limit) {}

EntryScratch::~EntryScratch() {
#if ORV_WITH_LIBDEFLATE
    if (decompressor_) libdeflate_free_decompressor(decompressor_);
#endif
}

bool EntryScratch::takes_whole(const ZipEntry& entry) const {
    // Without libdeflate every entry streams through the entry decoders.
    if (!ORV_WITH_LIBDEFLATE) return false;
    // The compressed size is tested first so the subtraction cannot wrap, and no sum is formed
    // that could overflow. With a limit of 100 and 30 compressed bytes, 70 unpacked bytes pass and
    // 71 do not.
    return entry.method == zip_method::deflate && entry.uncompressed_size > 0 &&
           entry.compressed_size <= limit_ && entry.uncompressed_size <= limit_ - entry.compressed_size;
}

// Call it after takes_whole() said yes: both sizes then fit the limit, so the casts to size_t lose
// nothing. The returned pointer leads into unpacked_ and holds until the next decode with this
// scratch or its destruction, so a scratch cannot be shared by threads decoding at once.
std::optional<std::pair<const std::uint8_t*, std::size_t>> EntryScratch::decode_whole(
    const ArchiveSource& source, const ZipEntry& entry, std::uint64_t data_offset) {
#if ORV_WITH_LIBDEFLATE
    if (!decompressor_ && !(decompressor_ = libdeflate_alloc_decompressor())) throw std::bad_alloc();
    const auto packed_size = static_cast<std::size_t>(entry.compressed_size);
    const auto size = static_cast<std::size_t>(entry.uncompressed_size);
    // The buffers grow to the largest entry seen and stay, within the limit.
    if (packed_.size() < packed_size) packed_.resize(packed_size);
    // The buffer may be longer than this entry, left from a larger one, so later steps use size
    // and not the vector's length.
    if (unpacked_.size() < size) unpacked_.resize(size);
    try {
        // A ZipError is absorbed below, but the ArchiveInterrupted of a growing archive is another
        // type and passes through to the caller.
        if (source.read_at(data_offset, packed_.data(), packed_size) != packed_size) return std::nullopt;
    } catch (const ZipError&) {
        return std::nullopt;  // the streaming decoder meets the same read failure
    }
    std::size_t produced = 0;
    // Given a place for the produced count, libdeflate also reports success for output shorter
    // than the buffer, hence the separate size comparison.
    if (libdeflate_deflate_decompress(decompressor_, packed_.data(), packed_size, unpacked_.data(), size,
                                      &produced) != LIBDEFLATE_SUCCESS ||
        produced != size || libdeflate_crc32(0, unpacked_.data(), size) != entry.crc32)
        return std::nullopt;
    return std::pair{static_cast<const std::uint8_t*>(unpacked_.data()), size};
#else
    (void)source, (void)entry, (void)data_offset;
    return std::nullopt;
#endif
}

Outcome<> write_entry_file(const ArchiveSource& source, const ZipEntry& entry,
                                            std::uint64_t data_offset, const std::filesystem::path& target,
                                            EntryScratch& scratch, const StopCheck& stop) {
    std::optional<std::pair<const std::uint8_t*, std::size_t>> whole;
    if (scratch.takes_whole(entry)) whole = scratch.decode_whole(source, entry, data_offset);

    OutputFile file;
    if (int err = file.create(target)) return Failure{messages::cannot_create_entry(entry.name, err), FailureKind::Disk};
    try {
        if (whole) {
            file.write(whole->first, whole->second);
        } else {
            StoppableSink sink(file, stop);
            decompress_entry(source, entry, data_offset, sink);
        }
    } catch (const WriteFailure& failure) {
        return Failure{messages::cannot_write_entry(entry.name, failure.code), FailureKind::Disk};
    } catch (const ZipError& e) {
        return Failure{messages::corrupt_entry(entry.name, e.what()), FailureKind::Archive};
    }
    if (auto mode = entry.unix_mode(); mode && (*mode & ZipEntry::kUnixOwnerExecute)) {
        if (int err = file.add_owner_execute()) return Failure{messages::cannot_write_entry(entry.name, err), FailureKind::Disk};
    }
    if (int err = file.close()) return Failure{messages::cannot_write_entry(entry.name, err), FailureKind::Disk};
    return {};
}

Outcome<> check_entry_data(const ArchiveSource& source, const ZipEntry& entry,
                                            std::uint64_t data_offset, EntryScratch& scratch,
                                            const StopCheck& stop) {
    if (scratch.takes_whole(entry) && scratch.decode_whole(source, entry, data_offset)) return {};
    try {
        DiscardingSink nowhere;
        StoppableSink sink(nowhere, stop);
        decompress_entry(source, entry, data_offset, sink);
    } catch (const ZipError& e) {
        return Failure{messages::corrupt_entry(entry.name, e.what()), FailureKind::Archive};
    }
    return {};
}

}  // namespace orv::install
