#include "unpack/unpack.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "messages.hpp"
#include "platform/platform.hpp"
#include "unpack/folder_below.hpp"
#include "unpack/entry_writer.hpp"
#include "unpack/work_queue.hpp"

namespace orv::install {
namespace {

constexpr std::size_t kNoFailure = SIZE_MAX;

Failure cancelled() { return {messages::kInstallCancelled, FailureKind::Cancelled}; }

// The lowest position of a failed entry, and its failure.
class FirstFailure {
public:
    void record(std::size_t position, Failure failure) {
        std::lock_guard lock(mutex_);
        messages_.emplace(position, std::move(failure));
        std::size_t seen = first_.load();
        while (position < seen && !first_.compare_exchange_weak(seen, position)) {
        }
    }
    // Whether an entry before `position` has failed.
    bool before(std::size_t position) const { return first_.load() < position; }
    std::optional<Failure> first() const {
        std::lock_guard lock(mutex_);
        if (messages_.empty()) return std::nullopt;
        return messages_.begin()->second;
    }

private:
    std::atomic<std::size_t> first_{kNoFailure};
    mutable std::mutex mutex_;
    std::map<std::size_t, Failure> messages_;
};

}  // namespace

Outcome<> unpack_archive_in_order(const ArchiveSource& source, const std::vector<ZipEntry>& entries,
                                  const std::filesystem::path& dest, const CancelToken* cancel) {
    if (auto readable = check_entries_readable(entries); !readable) return readable;
    std::error_code ec;
    std::filesystem::create_directories(dest, ec);  // a failure shows when a file is created
    EntryScratch streaming_only(0);
    const StopCheck stop = [cancel] { return is_cancelled(cancel); };
    for (const ZipEntry& entry : entries) {
        if (is_cancelled(cancel)) return cancelled();
        const EntryTarget target = classify_entry(entry);
        if (target.role != EntryTarget::Role::File && target.role != EntryTarget::Role::Folder) continue;
        const auto data_offset = locate_entry_data(source, entry);
        if (!data_offset) continue;
        if (target.role == EntryTarget::Role::Folder) {
            (void)make_folder_below(dest, target.relative);  // a failure shows when a file is created in it
            continue;
        }
        (void)make_folder_below(dest, target.relative.parent_path());  // a failure shows at create
        try {
            if (auto written =
                    write_entry_file(source, entry, *data_offset, dest / target.relative, streaming_only, stop);
                !written)
                return written;
        } catch (const UnpackStopped&) {
            return cancelled();
        }
    }
    return {};
}

Outcome<> unpack_archive(const ArchiveSource& source, const std::vector<ZipEntry>& entries,
                         const std::filesystem::path& dest, const UnpackOptions& options) {
    if (is_cancelled(options.cancel)) return cancelled();
    if (auto readable = check_entries_readable(entries); !readable) return readable;
    const UnpackPlan plan = plan_unpack(source, entries, dest);
    if (plan.needs_entry_order) return unpack_archive_in_order(source, entries, dest, options.cancel);

    std::error_code ec;
    std::filesystem::create_directories(dest, ec);  // a failure shows when a file is created
    // Parents come first, so each folder's parent is already a real one.
    for (const auto& folder : plan.folders) (void)platform::create_folder_no_follow(folder);
    if (plan.files.empty()) return {};

    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(
        options.workers ? options.workers : default_worker_count(), plan.files.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped_by_cancel{false};
    std::atomic<bool> aborted{false};  // a worker met an unexpected exception
    FirstFailure failures;

    WorkerThreads threads(workers, [&] {
        try {
            EntryScratch scratch(options.whole_entry_memory / workers);
            for (std::size_t i; (i = next.fetch_add(1)) < plan.files.size();) {
                if (is_cancelled(options.cancel)) {
                    stopped_by_cancel = true;
                    return;
                }
                // Positions only grow: once an earlier entry failed, nothing later matters.
                if (failures.before(i) || aborted) return;
                const PlannedFile& file = plan.files[i];
                const StopCheck stop = [&, i] {
                    return is_cancelled(options.cancel) || failures.before(i) || aborted;
                };
                try {
                    const Outcome<> written =
                        file.superseded
                            ? check_entry_data(source, *file.entry, file.data_offset, scratch, stop)
                            : write_entry_file(source, *file.entry, file.data_offset, file.target, scratch, stop);
                    if (!written) failures.record(i, written.failure());
                } catch (const UnpackStopped&) {
                    if (is_cancelled(options.cancel)) stopped_by_cancel = true;
                    continue;
                }
            }
        } catch (...) {
            aborted = true;
            throw;
        }
    });
    threads.join();

    if (stopped_by_cancel) return cancelled();
    if (auto failure = failures.first()) return std::move(*failure);
    return {};
}

}  // namespace orv::install
