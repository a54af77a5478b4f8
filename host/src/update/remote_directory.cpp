#include "update/remote_directory.hpp"

#include <algorithm>
#include <cstring>

#include "download/range_fetch.hpp"
#include "update/fetched_ranges.hpp"

namespace orv::install {
namespace {

// Directory reads that may each ask for one more missing part (ZIP64 records, the
// directory itself) before the archive counts as unreadable piecemeal.
constexpr int kDirectoryAttempts = 4;
// A directory larger than this is not read into memory ahead of the download.
constexpr std::uint64_t kMostKept = 64ull << 20;

// The end of the archive from `first` on, in memory; reads before it name the gap.
class ArchiveEnd : public ArchiveSource {
public:
    explicit ArchiveEnd(std::uint64_t size) : size_(size), first_(size) {}

    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) const override {
        if (offset >= size_) return 0;
        const std::uint64_t end = offset + std::min<std::uint64_t>(n, size_ - offset);
        if (offset < first_) throw MissingArchiveBytes(offset, first_);
        std::memcpy(out, bytes_.data() + (offset - first_), static_cast<std::size_t>(end - offset));
        return static_cast<std::size_t>(end - offset);
    }

    std::uint64_t first() const { return first_; }
    // Bytes [at, first()) arrived: they go in front.
    void prepend(std::uint64_t at, std::string bytes) {
        bytes_.insert(0, bytes);
        first_ = at;
    }

private:
    std::uint64_t size_;
    std::uint64_t first_;
    std::string bytes_;
};

}  // namespace

RemoteDirectory read_remote_directory(const std::string& url, const DownloadOptions& options) {
    RemoteDirectory result;
    RangeFetcher fetcher(url, options);
    std::string part;
    std::uint64_t part_at = 0;
    bool part_started = false;
    const RangeFetcher::BodySink keep = [&](std::uint64_t offset, const char* data, std::size_t size) {
        if (!part_started) part_at = offset;
        part_started = true;
        part.append(data, size);
        return 0;
    };
    const auto cancelled = [&](const RangeReply& reply) {
        return reply.end == RangeReply::End::Cancelled || is_cancelled(options.cancel);
    };

    const RangeReply end_reply = fetcher.fetch_tail(kTailLength, keep);
    if (cancelled(end_reply)) {
        result.kind = RemoteDirectory::Kind::Cancelled;
        return result;
    }
    if (end_reply.end != RangeReply::End::Partial) return result;
    result.version = end_reply.version;
    ArchiveEnd end(result.version.size);
    end.prepend(part_at, std::move(part));

    for (int attempt = 0;; ++attempt) {
        try {
            result.directory = read_central_directory(end);
            result.directory_offset = central_directory_offset(end);
            result.kind = RemoteDirectory::Kind::Read;
            return result;
        } catch (const MissingArchiveBytes& missing) {
            // Parts of one archive may only be joined under a version the server names.
            if (attempt + 1 == kDirectoryAttempts || result.version.if_range().empty()) return result;
            const std::uint64_t first = missing.first;
            if (first >= end.first() || end.first() - first > kMostKept) return result;
            part.clear();
            part_started = false;
            const RangeReply reply = fetcher.fetch(first, end.first(), result.version, keep);
            if (cancelled(reply)) {
                result.kind = RemoteDirectory::Kind::Cancelled;
                return result;
            }
            if (reply.end != RangeReply::End::Partial) return result;
            end.prepend(first, std::move(part));
            part = {};
        } catch (const ZipError&) {
            return result;  // the whole download reports what is wrong with the archive
        }
    }
}

}  // namespace orv::install
