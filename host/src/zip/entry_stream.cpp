/*
 * Hands out an entry's compressed bytes one buffer at a time, reusing the same buffer for each
 * block.
 */
#include "zip/entry_stream.hpp"

#include <algorithm>

#include "zip/zip_error.hpp"

namespace orv::install {

EntryInput::Block EntryInput::next() {
    if (remaining_ == 0) return {buffer_.data(), 0};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
    const std::size_t got = source_.read_at(offset_, buffer_.data(), want);
    if (got != want) {
        if (!open_ended_) throw ZipError("invalid Zip archive: entry data ends early");
        // The subtraction below then leaves 0, so the next call returns an empty block.
        remaining_ = got;  // the archive ends here
    }
    offset_ += got;
    remaining_ -= got;
    return {buffer_.data(), got};
}

}  // namespace orv::install
