#include "unpack/overlapped_unpack.hpp"

#include "unpack/plan.hpp"
#include "unpack/space_needed.hpp"
#include "zip/zip_error.hpp"
#include "platform/platform.hpp"

#include <utility>

namespace orv::install {

using Verdict = StreamingUnpack::Check::Verdict;

namespace {

bool holds_files(const std::filesystem::path& folder) {
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) && !std::filesystem::is_empty(folder, ec);
}

}  // namespace

OverlappedUnpack::OverlappedUnpack(std::filesystem::path archive_file, std::filesystem::path dest,
                                   FreeSpaceSource free_space, const CancelToken* cancel, DirectoryProbe probe)
    : archive_file_(std::move(archive_file)),
      dest_(std::move(dest)),
      free_space_(std::move(free_space)),
      cancel_(cancel),
      probe_(std::move(probe)) {}

OverlappedUnpack::~OverlappedUnpack() { stop(); }

Outcome<> OverlappedUnpack::body_starts(std::uint64_t kept, std::uint64_t total) {
    if (declined_) return {};
    if (growing_) {
        // A retry that continues after every byte seen so far keeps the stream going.
        if (kept >= known_) return {};
        stop();
        return {};
    }
    // A disk without room for twice the archive is left alone until the directory is
    // at hand, after the download.
    if (total == 0 || !check_free_space(dest_, 2 * total, free_space_)) {
        declined_ = true;
        return {};
    }
    if (auto directory = probe_ ? probe_(total) : std::nullopt) {
        if (auto readable = check_entries_readable(*directory); !readable) {
            declined_ = true;
            return readable;
        }
        if (auto room = check_unpack_space(*directory, dest_, free_space_); !room) {
            declined_ = true;
            return room;
        }
        room_.reset();
    } else if (holds_files(dest_)) {
        // Without the directory, an entry near the end could still turn out to be one
        // that cannot be unpacked: files already in the folder (an installed version)
        // are not touched until the whole archive is checked, after the download.
        declined_ = true;
        return {};
    } else if (auto free = free_space_at(dest_, free_space_)) {
        // Measured entry by entry; the rest of the download may need the same disk.
        const std::uint64_t coming = total > kept ? total - kept : 0;
        room_ = *free > coming ? *free - coming : 0;
    }
    if (is_cancelled(cancel_)) {
        declined_ = true;
        return {};  // the download tells of the cancel
    }
    file_ = std::make_unique<FileArchiveSource>(archive_file_);
    if (!file_->is_open()) {
        release();
        return {};
    }
    growing_ = std::make_unique<GrowingArchive>(*file_, cancel_);
    file_grew(kept);
    return {};
}

void OverlappedUnpack::file_grew(std::uint64_t size) {
    if (declined_ || !growing_) return;
    known_ = size;
    growing_->grew_to(size);
    if (!stream_) start_when_zip();
}

void OverlappedUnpack::start_when_zip() {
    // Nothing is written for bytes that are not a ZIP archive (an error page, say):
    // the unpacking after the download reports what they are.
    if (known_ < 4) return;
    unsigned char signature[4] = {};
    std::size_t got = 0;
    try {
        got = file_->read_at(0, signature, 4);
    } catch (const ZipError&) {
    }
    if (got != 4 || signature[0] != 'P' || signature[1] != 'K' || signature[2] != 3 ||
        signature[3] != 4) {
        release();
        return;
    }
    // A folder that cannot be made is reported by the unpacking after the download.
    std::error_code ec;
    std::filesystem::path first_missing;
    for (auto p = dest_; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        first_missing = p;
        if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(dest_, ec);
    if (!ec && !first_missing.empty()) created_root_ = first_missing;
    if (ec) {
        release();
        return;
    }
    UnpackOptions options;
    options.cancel = cancel_;
    stream_ = std::make_unique<StreamingUnpack>(*growing_, dest_, options);
    if (room_) stream_->limit_room(*room_);
    thread_ = std::thread([this] {
        try {
            stream_->run();
        } catch (...) {
            thrown_ = std::current_exception();
        }
    });
}

void OverlappedUnpack::end_stream(bool complete) {
    if (!thread_.joinable()) return;
    if (complete) growing_->finish();
    else growing_->abandon();
    thread_.join();
}

void OverlappedUnpack::stop() {
    end_stream(false);
    release();
    // A folder this download made holds only what it streamed: a run that did not get
    // the whole archive leaves no half-unpacked game behind.
    if (created_root_) platform::remove_tree(*std::exchange(created_root_, std::nullopt));
}

void OverlappedUnpack::release() {
    // The archive file is closed here, so the job can delete it (on every system).
    stream_.reset();
    growing_.reset();
    file_.reset();
    declined_ = true;
}

StreamingUnpack::Check OverlappedUnpack::conclude(const std::vector<ZipEntry>& directory) {
    download_finished();
    if (declined_ || !stream_) {
        release();
        return {Verdict::Fallback, "the archive was not unpacked while it arrived"};
    }
    end_stream(true);
    if (thrown_) {
        release();
        std::rethrow_exception(thrown_);
    }
    auto check = stream_->finish(directory);
    release();
    return check;
}

}  // namespace orv::install
