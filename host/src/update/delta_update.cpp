#include "update/delta_update.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "download/archive_download.hpp"
#include "download/progress_pace.hpp"
#include "download/range_fetch.hpp"
#include "messages.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "unpack/plan.hpp"
#include "unpack/folder_below.hpp"
#include "unpack/space_needed.hpp"
#include "unpack/unpack.hpp"
#include "unpack/work_queue.hpp"
#include "update/fetched_ranges.hpp"
#include "update/remote_directory.hpp"
#include "update/verify.hpp"

namespace orv::install {
namespace {

namespace fs = std::filesystem;

// Directory reads that may each ask for one more missing part (ZIP64 records, the
// directory itself) before the archive counts as unreadable piecemeal.
constexpr int kDirectoryAttempts = 4;

std::string utf8_generic(const fs::path& relative) {
    const std::u8string text = relative.generic_u8string();
    return std::string(text.begin(), text.end());
}

DeltaResult full_download() { return {}; }
DeltaResult failed(Failure failure) {
    DeltaResult result;
    result.kind = DeltaResult::Kind::Failed;
    result.message = std::move(failure.text);
    result.failure_kind = failure.kind;
    return result;
}

}  // namespace

DeltaPlan plan_delta(const std::vector<ZipEntry>& directory, std::uint64_t directory_offset,
                     const InstallManifest& manifest, const fs::path& dest, unsigned workers) {
    DeltaPlan plan;
    // Where each entry's bytes end: at the next entry's local header, or the directory.
    std::set<std::uint64_t> starts{directory_offset};
    for (const ZipEntry& entry : directory) starts.insert(entry.local_header_offset);

    std::set<std::string> folder_keys;
    auto add_folder = [&](fs::path relative) {
        for (; !relative.empty(); relative = relative.parent_path())
            if (folder_keys.insert(path_key(relative)).second) plan.folders.push_back(relative);
    };
    for (const ZipEntry& entry : directory) {
        const EntryTarget target = classify_entry(entry);
        if (target.role == EntryTarget::Role::Folder) add_folder(target.relative);
    }

    std::map<std::string, const ManifestFile*> recorded;
    for (const ManifestFile& file : manifest.files) recorded[file.path] = &file;

    const std::vector<WinningFile> winners = winning_files(directory);
    std::vector<char> differs(winners.size(), 0);
    std::vector<std::size_t> to_hash;
    for (std::size_t w = 0; w < winners.size(); ++w) {
        const ZipEntry& entry = directory[winners[w].index];
        add_folder(winners[w].relative.parent_path());
        if (entry.local_header_offset >= directory_offset) plan.whole_archive = true;
        std::error_code ec;
        const fs::path path = dest / winners[w].relative;
        const bool regular = fs::is_regular_file(path, ec);
        const auto size = regular ? fs::file_size(path, ec) : 0;
        if (!regular || ec || size != entry.uncompressed_size) {
            differs[w] = 1;
            continue;
        }
        // The manifest shows the file was installed with other content: no need to read it.
        const auto it = recorded.find(utf8_generic(winners[w].relative));
        if (it != recorded.end() && it->second->size == size && it->second->crc32 != entry.crc32) {
            differs[w] = 1;
            continue;
        }
        to_hash.push_back(w);
    }
    for (const auto& winner : winners)
        if (folder_keys.count(path_key(winner.relative))) plan.whole_archive = true;
    if (plan.whole_archive) return plan;

    if (!to_hash.empty()) {
        std::atomic<std::size_t> next{0};
        const unsigned threads =
            static_cast<unsigned>(std::min<std::size_t>(workers ? workers : default_worker_count(), to_hash.size()));
        WorkerThreads pool(threads, [&] {
            std::vector<std::uint8_t> buffer(1 << 20);
            for (std::size_t i; (i = next.fetch_add(1)) < to_hash.size();) {
                const std::size_t w = to_hash[i];
                const auto crc = file_crc32(dest / winners[w].relative, buffer);
                differs[w] = !crc || *crc != directory[winners[w].index].crc32;
            }
        });
        pool.join();
    }

    for (std::size_t w = 0; w < winners.size(); ++w) {
        if (!differs[w]) continue;
        const ZipEntry& entry = directory[winners[w].index];
        plan.files.push_back(entry);
        const std::uint64_t end = *starts.upper_bound(entry.local_header_offset);
        plan.spans.push_back({entry.local_header_offset, end});
    }
    std::sort(plan.spans.begin(), plan.spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
    std::vector<ByteSpan> merged;
    for (const ByteSpan& span : plan.spans) {
        if (!merged.empty() && span.first <= merged.back().end + kRangeMergeGap)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    plan.spans = std::move(merged);
    for (const ByteSpan& span : plan.spans) plan.bytes += span.end - span.first;
    return plan;
}

DeltaResult update_from_ranges(const std::string& url, const fs::path& dest, const InstallManifest& manifest,
                               const fs::path& work_file, const fs::path& unpack_into, const DownloadOptions& options,
                               const DeltaEvents& events) {
    RangeFetcher fetcher(url, options);
    const auto cancelled = [&] { return is_cancelled(options.cancel); };

    // The end of the archive, kept in memory until its size is known.
    std::string tail;
    std::uint64_t tail_at = 0;
    bool tail_started = false;
    const RangeReply end_reply = fetcher.fetch_tail(kTailLength, [&](std::uint64_t offset, const char* data,
                                                                      std::size_t size) {
        if (!tail_started) tail_at = offset;
        tail_started = true;
        tail.append(data, size);
        return 0;
    });
    if (end_reply.end == RangeReply::End::Cancelled || cancelled()) return failed({messages::kInstallCancelled, FailureKind::Cancelled});
    // Whatever else went wrong, the whole download meets it again and says it as usual.
    if (end_reply.end != RangeReply::End::Partial) return full_download();
    // Parts of one archive may only be joined under a version the server names.
    const ArchiveVersion version = end_reply.version;
    if (version.if_range().empty()) return full_download();
    const std::uint64_t size = version.size;

    FetchedRanges archive(work_file, size);
    if (archive.error()) return failed({messages::cannot_create_file(archive.error()), FailureKind::Disk});
    if (int err = archive.add(tail_at, tail.data(), tail.size())) return failed({messages::cannot_write_file(err), FailureKind::Disk});
    std::uint64_t fetched = tail.size();
    tail = {};

    std::string write_failure;
    const RangeFetcher::BodySink keep = [&](std::uint64_t offset, const char* data, std::size_t n) {
        const int err = archive.add(offset, data, n);
        if (err) write_failure = messages::cannot_write_file(err);
        return err;
    };
    // One range; nothing when it arrived, else what the update does instead.
    auto fetch_span = [&](const ByteSpan& span) -> std::optional<DeltaResult> {
        const RangeReply reply = fetcher.fetch(span.first, span.end, version, keep);
        switch (reply.end) {
            case RangeReply::End::Partial: return std::nullopt;
            case RangeReply::End::Cancelled: return failed({messages::kInstallCancelled, FailureKind::Cancelled});
            case RangeReply::End::Failed:
                if (!write_failure.empty()) return failed({write_failure, FailureKind::Disk});
                // A dropped connection: the whole download retries and resumes.
                return full_download();
            case RangeReply::End::NotPartial: return full_download();
        }
        return full_download();
    };

    std::vector<ZipEntry> directory;
    std::uint64_t directory_offset = 0;
    for (int attempt = 0;; ++attempt) {
        try {
            directory = read_central_directory(archive);
            directory_offset = central_directory_offset(archive);
            break;
        } catch (const MissingArchiveBytes& missing) {
            if (attempt + 1 == kDirectoryAttempts) return full_download();
            if (auto instead = fetch_span({missing.first, missing.end})) return *instead;
            fetched += missing.end - missing.first;
        } catch (const ZipError&) {
            return full_download();  // the whole download reports what is wrong with it
        }
    }

    // Refused before a byte of the installed version changes.
    if (auto readable = check_entries_readable(directory); !readable) return failed(readable.failure());
    const DeltaPlan plan = plan_delta(directory, directory_offset, manifest, dest);
    if (plan.whole_archive) return full_download();
    if (auto room = check_free_space(work_file.parent_path(), plan.bytes + kDownloadSpaceMargin, options.free_space); !room)
        return failed(room.failure());
    // The new files sit beside the installed ones until the swap: nothing they replace is freed before.
    if (auto room = check_unpack_space(plan.files, unpack_into, options.free_space); !room)
        return failed(room.failure());

    std::uint64_t done = 0;
    ProgressPace pace;
    const RangeFetcher::BodySink keep_counting = [&](std::uint64_t offset, const char* data, std::size_t n) {
        if (int err = keep(offset, data, n)) return err;
        done += n;
        const int percent = download_percent(done, plan.bytes);
        if (events.downloading && pace.due(percent)) events.downloading(percent);
        return 0;
    };
    for (const ByteSpan& span : plan.spans) {
        const RangeReply reply = fetcher.fetch(span.first, span.end, version, keep_counting);
        if (reply.end != RangeReply::End::Partial) {
            if (reply.end == RangeReply::End::Cancelled) return failed({messages::kInstallCancelled, FailureKind::Cancelled});
            if (!write_failure.empty()) return failed({write_failure, FailureKind::Disk});
            return full_download();
        }
    }
    fetched += done;
    if (cancelled()) return failed({messages::kInstallCancelled, FailureKind::Cancelled});

    if (events.extracting) events.extracting();
    std::error_code ec;
    fs::create_directories(unpack_into, ec);
    if (ec) return failed({platform::system_error_text(ec), FailureKind::Disk});
    for (const fs::path& folder : plan.folders) (void)make_folder_below(unpack_into, folder);  // shows at create
    UnpackOptions unpack;
    unpack.cancel = options.cancel;
    if (auto unpacked = unpack_archive(archive, plan.files, unpack_into, unpack); !unpacked)
        return failed(unpacked.failure());

    DeltaResult installed;
    installed.kind = DeltaResult::Kind::Installed;
    installed.directory = std::move(directory);
    installed.archive = version;
    installed.fetched = fetched;
    return installed;
}

}  // namespace orv::install
