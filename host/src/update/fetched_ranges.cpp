#include "update/fetched_ranges.hpp"

#include <algorithm>

#include "platform/platform.hpp"

namespace orv::install {

FetchedRanges::FetchedRanges(const std::filesystem::path& work_file, std::uint64_t archive_size)
    : path_(work_file), archive_size_(archive_size) {
    error_ = file_.open(work_file, platform::File::Open::CreateOrTruncate);
    if (!error_) {
        // Read back while fetching goes on, so opened for both.
        file_.close();
        error_ = file_.open(work_file, platform::File::Open::ReadWrite);
    }
}

FetchedRanges::~FetchedRanges() {
    file_.close();
    std::error_code ec;
    std::filesystem::remove(path_, ec);  // a work file left behind is overwritten next time
}

int FetchedRanges::add(std::uint64_t offset, const void* data, std::size_t size) {
    if (size == 0) return 0;
    if (int err = file_.write_at(stored_, data, size)) return err;
    // Continues the piece that ends right here when that piece is also the file's last.
    auto it = pieces_.upper_bound(offset);
    if (it != pieces_.begin()) {
        auto& [start, piece] = *std::prev(it);
        if (start + piece.length == offset && piece.file_offset + piece.length == stored_) {
            piece.length += size;
            stored_ += size;
            return 0;
        }
    }
    // A new piece may not overlap a stored one: overlapping bytes keep the older copy.
    pieces_[offset] = {size, stored_};
    stored_ += size;
    return 0;
}

std::uint64_t FetchedRanges::gap_end(std::uint64_t offset) const {
    const auto next = pieces_.upper_bound(offset);
    return next == pieces_.end() ? archive_size_ : next->first;
}

std::size_t FetchedRanges::read_at(std::uint64_t offset, void* out, std::size_t n) const {
    if (offset >= archive_size_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, archive_size_ - offset));
    auto* dest = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t at = offset + done;
        auto it = pieces_.upper_bound(at);
        if (it == pieces_.begin()) throw MissingArchiveBytes(at, gap_end(at));
        --it;
        const auto& [start, piece] = *it;
        if (start + piece.length <= at) throw MissingArchiveBytes(at, gap_end(at));
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, start + piece.length - at));
        std::size_t got = 0;
        if (int err = file_.read_at(piece.file_offset + (at - start), dest + done, take, got))
            throw ZipError(platform::system_error_text(err));
        if (got != take) throw ZipError("the fetched archive bytes were cut short");
        done += take;
    }
    return n;
}

}  // namespace orv::install
