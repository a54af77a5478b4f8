/*
 * Unpacks a ZIP archive front to back while its bytes are still arriving, then judges the result
 * against the central directory. run() starts the workers and calls scan() on its own thread;
 * scan() walks the local headers, queues file entries whose size is known for the workers, and
 * decodes entries of open-ended length itself. Both sides share one Scan, whose flags let a
 * failure on either worker or caller side stop the rest. What scan() met is collected in entries_,
 * and the outcome in status_ and reason_. finish() relies on all three, so it gives a useful
 * verdict only after run() has returned.
 */
#include "unpack/streaming_unpack.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "zip/entry_decompressor.hpp"
#include "messages.hpp"
#include "unpack/entry_writer.hpp"
#include "unpack/folder_below.hpp"
#include "unpack/output_file.hpp"
#include "unpack/plan.hpp"
#include "unpack/work_queue.hpp"
#include "zip/entry_name.hpp"
#include "zip/zip_error.hpp"
#include "zip/format.hpp"
#include "zip/methods.hpp"

namespace orv::install {
namespace {

using namespace zip_format;
using Status = StreamingUnpack::Status;
using Verdict = StreamingUnpack::Check::Verdict;

// Thrown by RoomSink when an entry outgrows the room left.
struct OutOfRoom {};

// Passes blocks on while the bytes stay within `left`.
class RoomSink : public ByteSink {
public:
    // Without a value in `left` there is no limit and every block passes.
    RoomSink(ByteSink& next, std::optional<std::uint64_t> left) : next_(next), left_(left) {}
    void write(const std::uint8_t* data, std::size_t size) override {
        // The check comes before the block is passed on, so no byte beyond the limit reaches the
        // next sink. With 100 left, a block of 60 leaves 40; a second block of 60 throws, and the
        // first 60 bytes are already written.
        if (left_) {
            if (size > *left_) throw OutOfRoom{};
            *left_ -= size;
        }
        next_.write(data, size);
    }

private:
    ByteSink& next_;
    std::optional<std::uint64_t> left_;
};

// The task owns a copy of its entry: entries_ grows while workers run, and a reference into it
// could dangle after a reallocation.
struct FileTask {
    ZipEntry entry;
    std::uint64_t data_offset = 0;
    std::filesystem::path target;
};

}  // namespace

// What the scanner and the workers share while run() lasts.
struct StreamingUnpack::Scan {
    WorkQueue<FileTask> queue;
    // The three flags are atomic because stopping() reads them from all threads without taking the
    // mutex.
    std::atomic<bool> failed{false};
    std::atomic<bool> interrupted{false};
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::string failure;            // the first worker failure, in English
    std::exception_ptr unexpected;  // an exception nobody expected, thrown again by run()
    // The two key sets are used by scan() alone, on the thread that called run(), so they need no
    // lock. A path is in at most one of them.
    std::set<std::string> file_keys;
    std::set<std::string> folder_keys;

    // The exchange lets the first caller alone store its text; later failures are dropped. run()
    // reads the text after the workers have joined.
    void fail(std::string why) {
        std::lock_guard lock(mutex);
        if (!failed.exchange(true)) failure = std::move(why);
    }
    bool stopping(const CancelToken* cancel) const { return failed || interrupted || cancelled || is_cancelled(cancel); }
};

StreamingUnpack::StreamingUnpack(const GrowingArchive& archive, std::filesystem::path dest, UnpackOptions options)
    : archive_(archive), dest_(std::move(dest)), options_(options) {}

// The workers are running before the scan begins, so files are written while later headers are
// still awaited. The status is settled after all workers have joined, because a worker can still
// fail after scan() has reached the directory.
StreamingUnpack::Status StreamingUnpack::run() {
    std::error_code ec;
    std::filesystem::create_directories(dest_, ec);  // a failure shows when a file is created

    Scan scan_state;
    const unsigned workers = options_.workers ? options_.workers : default_worker_count();
    const StopCheck stop = [&] { return scan_state.stopping(options_.cancel); };

    WorkerThreads threads(workers, [&] {
        // The memory budget is for all workers together, so each scratch gets an equal share: with
        // 4 workers, a quarter.
        EntryScratch scratch(options_.whole_entry_memory / workers);
        while (auto task = scan_state.queue.take()) {
            try {
                // After a stop the remaining tasks are still taken and marked finished, just not
                // written, so the queue drains quickly.
                if (!stop()) {
                    if (auto written = write_entry_file(archive_, task->entry, task->data_offset, task->target,
                                                        scratch, stop);
                        !written)
                        scan_state.fail(written.failure_text());
                }
            } catch (const UnpackStopped&) {
            } catch (const ArchiveInterrupted& e) {
                (e.cancelled ? scan_state.cancelled : scan_state.interrupted) = true;
            } catch (...) {
                // Setting `interrupted` makes the scanner and the other workers stop; the stored
                // exception is thrown again by run() and so takes precedence over any status.
                std::lock_guard lock(scan_state.mutex);
                if (!scan_state.unexpected) scan_state.unexpected = std::current_exception();
                scan_state.interrupted = true;
            }
            // Reached after every task, since all exceptions are caught above: scan() may be
            // waiting in wait_idle() for this task.
            scan_state.queue.finished();
        }
    });

    Status status;
    try {
        status = scan(scan_state);
    } catch (const ArchiveInterrupted& e) {
        status = e.cancelled ? Status::Cancelled : Status::Interrupted;
    } catch (...) {
        // The workers use scan_state and other locals of this function, so they must have ended
        // before the exception unwinds them.
        scan_state.queue.close();
        threads.join();
        throw;
    }
    scan_state.queue.close();
    threads.join();
    if (scan_state.unexpected) std::rethrow_exception(scan_state.unexpected);

    // A cancel outranks an interruption, which outranks a worker's failure, which outranks what
    // scan() returned. This also replaces the placeholder Failed that scan() returns when it was
    // told to stop. A worker failure overwrites any reason the scan left: a scan that ended as
    // Unstreamable becomes Failed if a queued file could not be written.
    if (scan_state.cancelled || is_cancelled(options_.cancel)) status = Status::Cancelled;
    else if (scan_state.interrupted) status = Status::Interrupted;
    else if (scan_state.failed) {
        status = Status::Failed;
        reason_ = scan_state.failure;
    }
    status_ = status;
    return status;
}

// Handles one entry per turn of the loop and moves `pos` past its data. An early return leaves
// files already queued or written where they are; the status tells the caller what they are worth.
StreamingUnpack::Status StreamingUnpack::scan(Scan& s) {
    const StopCheck stop = [&] { return s.stopping(options_.cancel); };
    auto unstreamable = [&](std::string why) {
        reason_ = std::move(why);
        return Status::Unstreamable;
    };
    auto incomplete = [&] {
        reason_ = "the archive ends before its central directory";
        return Status::Incomplete;
    };
    // Waits until the whole range has arrived. False means that the archive does not hold it.
    auto read = [&](std::uint64_t offset, void* out, std::size_t n) {
        return archive_.wait_until_available(offset + n) && archive_.read_at(offset, out, n) == n;
    };
    // Creates a folder and its parents once each; false when a file already has its path.
    auto make_folders = [&](std::filesystem::path relative) {
        // The path and all its parents are checked before anything is created: for "a/b/c" the
        // keys of a/b/c, a/b and a. An empty path, the parent of a top-level file, passes and
        // creates nothing.
        for (auto part = relative; !part.empty(); part = part.parent_path())
            if (s.file_keys.count(path_key(part))) return false;
        if (!relative.empty() && s.folder_keys.insert(path_key(relative)).second) {
            (void)make_folder_below(dest_, relative);  // a failure shows at create
            // Parents are recorded too, so that after the folder "a/b" a later file named "a" is
            // recognised as a clash.
            for (auto part = relative.parent_path(); !part.empty(); part = part.parent_path())
                s.folder_keys.insert(path_key(part));
        }
        return true;
    };

    auto no_room = [&] {
        reason_ = "the install disk has no room for the next entry";
        return Status::NoRoom;
    };
    std::uint64_t reserved = 0;  // the sizes of the file entries written so far
    // What is left of the room for the next entry; nothing when there is no limit.
    auto room_left = [&]() -> std::optional<std::uint64_t> {
        if (!room_) return std::nullopt;
        // Clamped to 0, as the unsigned difference would otherwise wrap to a huge amount of room.
        return *room_ > reserved ? *room_ - reserved : 0;
    };

    std::uint64_t pos = 0;
    std::array<std::uint8_t, kLocalHeaderSize> fixed{};
    std::vector<std::uint8_t> variable;
    for (;;) {
        if (stop()) return Status::Failed;  // run() tells which stop it was
        // Four bytes are enough to tell the record's kind. Waiting for a full local header here
        // would fail on an archive without entries, whose end record is shorter than that header.
        if (!read(pos, fixed.data(), 4)) return incomplete();
        const std::uint32_t signature = le32(fixed.data());
        if (signature == kCentralHeaderSig || signature == kEndSig || signature == kZip64EndSig)
            return Status::ReachedDirectory;
        if (signature != kLocalHeaderSig)
            return unstreamable("unexpected bytes at offset " + std::to_string(pos));
        if (!read(pos, fixed.data(), fixed.size())) return incomplete();
        const LocalHeader header = parse_local_header(fixed.data());
        variable.resize(header.variable_length());
        if (!read(pos + kLocalHeaderSize, variable.data(), variable.size())) return incomplete();

        StreamedEntry streamed;
        ZipEntry& e = streamed.entry;
        const std::uint8_t* extra = variable.data() + header.name_length;
        // The raw name is kept beside the decoded one, so finish() can tell a name decoded
        // differently from one that really differs.
        e.stored_name.assign(reinterpret_cast<const char*>(variable.data()), header.name_length);
        e.name = entry_name_text(e.stored_name, extra, header.extra_length);
        e.method = header.method;
        e.flags = header.flags;
        e.crc32 = header.crc32;
        e.compressed_size = header.compressed_size;
        e.uncompressed_size = header.uncompressed_size;
        e.local_header_offset = pos;
        // Remembered for the data descriptor, whose size fields are 8 bytes wide instead of 4 for
        // ZIP64 entries.
        const bool zip64 = has_zip64_extra(extra, header.extra_length);
        if (e.encrypted()) return unstreamable("an encrypted entry");
        // Deflate data marks its own end. Stored bytes do not, so without a size in the header the
        // next entry cannot be found.
        if (header.has_data_descriptor() && e.method != zip_method::deflate)
            return unstreamable(e.method == zip_method::stored ? "a stored entry with a data descriptor"
                                                               : "a data descriptor after a method other than Deflate");
        if (!header.has_data_descriptor()) {
            if (auto fault = apply_zip64_extra({&e.uncompressed_size, &e.compressed_size, nullptr}, extra,
                                               header.extra_length))
                return unstreamable(*fault);
        }
        // For an entry at 0 with the name "a.txt" and no extra field, the 30-byte header and 5
        // name bytes put the data at 35.
        const std::uint64_t data_offset = pos + kLocalHeaderSize + header.variable_length();

        // A Skipped entry falls through the role checks: nothing is written for it, but it is
        // still recorded and stepped over, because finish() expects an entry for every directory
        // record.
        const EntryTarget target = classify_entry(e);
        // The unpacking after the download refuses the archive before writing anything.
        if (target.role == EntryTarget::Role::Unreadable) return unstreamable("an entry that cannot be unpacked");
        if (target.role == EntryTarget::Role::Folder && !make_folders(target.relative))
            return unstreamable("a path that is both a file and a folder");
        if (target.role == EntryTarget::Role::File) {
            // Clashes are looked for in both directions: a file "a" after a folder "a" is found in
            // folder_keys, and a file "a/b" after a file "a" is found by make_folders(). The
            // file's own key is inserted after both checks.
            const std::string key = path_key(target.relative);
            if (s.folder_keys.count(key) || !make_folders(target.relative.parent_path()))
                return unstreamable("a path that is both a file and a folder");
            // The same file again: the earlier entry finishes first, so the last one wins.
            if (!s.file_keys.insert(key).second) s.queue.wait_idle();
            streamed.written = true;
        }

        if (!header.has_data_descriptor()) {
            // Guards the sum below against wrapping: with data at 35 and a claimed size of
            // UINT64_MAX it would come to 34, and the scan would move backwards.
            if (e.compressed_size > UINT64_MAX - data_offset) return incomplete();
            const std::uint64_t data_end = data_offset + e.compressed_size;
            if (target.role == EntryTarget::Role::File) {
                // Room is set aside by the declared size when the entry is queued, before its
                // bytes are on the disk, so entries still waiting for a worker are counted too.
                if (auto left = room_left(); left && e.uncompressed_size > *left) return no_room();
                reserved += e.uncompressed_size;
                // The task is queued once all its data has arrived, so a worker is not held up by
                // the download.
                if (!archive_.wait_until_available(data_end)) return incomplete();
                s.queue.push({e, data_offset, dest_ / target.relative});
            }
            // Moved after the push above: `e` refers into `streamed`, and the task has to copy it
            // first.
            entries_.push_back(std::move(streamed));
            pos = data_end;
            continue;
        }

        // Deflate with a data descriptor: only decoding finds where the data ends, so
        // this entry is unpacked here, in order.
        DecodedExtent decoded;
        try {
            if (target.role == EntryTarget::Role::File) {
                OutputFile file;
                if (int err = file.create(dest_ / target.relative)) {
                    reason_ = messages::cannot_create_entry(e.name, err);
                    return Status::Failed;
                }
                // Blocks go through the room check, then the stop check, then to the file. A block
                // that does not fit is therefore refused before it is written.
                StoppableSink stoppable(file, stop);
                RoomSink sink(stoppable, room_left());
                decoded = inflate_open_ended(archive_, data_offset, sink);
                // The size is known only now, so it is deducted for later entries after the fact;
                // during decoding RoomSink kept the limit.
                reserved += decoded.uncompressed_size;
                if (int err = file.close()) {
                    reason_ = messages::cannot_write_entry(e.name, err);
                    return Status::Failed;
                }
            } else {
                // Folders and skipped names are decoded as well, with the output thrown away,
                // since the end of their data must be found to reach the next header.
                DiscardingSink nowhere;
                StoppableSink sink(nowhere, stop);
                decoded = inflate_open_ended(archive_, data_offset, sink);
            }
        } catch (const OutOfRoom&) {
            return no_room();
        } catch (const UnpackStopped&) {
            return Status::Failed;  // run() tells which stop it was
        } catch (const WriteFailure& failure) {
            reason_ = messages::cannot_write_entry(e.name, failure.code);
            return Status::Failed;
        } catch (const ZipError& error) {
            reason_ = messages::corrupt_entry(e.name, error.what());
            return Status::Failed;
        }
        const std::uint64_t data_end = data_offset + decoded.compressed_size;
        std::array<std::uint8_t, kMaxDataDescriptorSize> tail{};
        // The result is ignored on purpose: descriptors vary in length, and fewer bytes than the
        // longest form may follow. The match works with the `got` bytes actually read.
        archive_.wait_until_available(data_end + tail.size());
        const std::size_t got = archive_.read_at(data_end, tail.data(), tail.size());
        const auto descriptor = match_data_descriptor(
            tail.data(), got, zip64, {decoded.crc32, decoded.compressed_size, decoded.uncompressed_size, 0});
        if (!descriptor) return unstreamable("a data descriptor that does not match the data of \"" + e.name + "\"");
        // The decoded values replace those of the local header, so that finish() compares the
        // directory with the data itself.
        e.crc32 = decoded.crc32;
        e.compressed_size = decoded.compressed_size;
        e.uncompressed_size = decoded.uncompressed_size;
        entries_.push_back(std::move(streamed));
        // The length depends on the form matched: 12 bytes for a CRC and two 4-byte sizes, 16 with
        // a signature in front, more with 8-byte sizes.
        pos = data_end + descriptor->length;
    }
}

// Pairs directory records with streamed entries by local header offset. Fallback covers cases
// where unpacking the whole archive may give another result; Failed covers contradictions between
// directory and data, and a permission that cannot be set.
StreamingUnpack::Check StreamingUnpack::finish(const std::vector<ZipEntry>& directory) {
    auto fallback = [](std::string why) { return Check{Verdict::Fallback, std::move(why)}; };
    auto corrupt = [](const std::string& name, const std::string& detail) {
        return Check{Verdict::Failed, messages::corrupt_entry(name, detail)};
    };
    if (status_ != Status::ReachedDirectory)
        return fallback(reason_.empty() ? "the archive was not unpacked while it arrived" : reason_);

    std::map<std::uint64_t, std::size_t> by_offset;
    // Offsets are unique here, as `pos` moves forward with each entry.
    for (std::size_t i = 0; i < entries_.size(); ++i) by_offset[entries_[i].entry.local_header_offset] = i;

    std::vector<bool> matched(entries_.size(), false);
    std::map<std::string, std::uint64_t> directory_winner;  // file key -> local header offset
    for (const ZipEntry& record : directory) {
        const auto found = by_offset.find(record.local_header_offset);
        if (found == by_offset.end()) return fallback("a directory record points where no entry was met");
        if (matched[found->second]) return fallback("two directory records share one entry");
        matched[found->second] = true;
        const ZipEntry& local = entries_[found->second].entry;
        // The same bytes read as another name: the directory's Unicode Path field gives
        // the name the local header lacks, and the file was written under the wrong one.
        if (local.name != record.name && local.stored_name == record.stored_name)
            return fallback("the directory names an entry otherwise than its local header");
        std::string detail;
        // The first difference found is the one reported, so a wrong name hides a wrong size or
        // CRC.
        if (local.name != record.name) detail = "its name differs from the local header's";
        else if (local.method != record.method || local.encrypted() != record.encrypted())
            detail = "its compression method differs from the local header's";
        else if (local.compressed_size != record.compressed_size ||
                 local.uncompressed_size != record.uncompressed_size)
            detail = "its sizes differ from the entry's data";
        else if (local.crc32 != record.crc32) detail = "CRC-32 mismatch";
        if (!detail.empty()) return corrupt(record.name, "the central directory does not match the entry: " + detail);
        const EntryTarget target = classify_entry(record);
        // A later record for the same path overwrites the earlier one, which leaves the last
        // record as the winner.
        if (target.role == EntryTarget::Role::File)
            directory_winner[path_key(target.relative)] = record.local_header_offset;
    }
    // The opposite direction of the loop above: each streamed entry must also have a record.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (!matched[i]) return corrupt(entries_[i].entry.name, "the entry is missing from the central directory");
    if (auto readable = check_entries_readable(directory); !readable) return Check{Verdict::Failed, readable.failure_text(), readable.failure_kind()};

    // Two entries of one name: the central directory's last must be the one written last.
    std::map<std::string, std::uint64_t> streamed_winner;
    // Entries are visited in archive order, so the last one written wins. If "a.txt" lies at 0 and
    // at 100 but the directory lists 100 first, the directory's winner is 0 and the streamed one
    // 100, and the maps differ.
    for (const StreamedEntry& streamed : entries_)
        if (streamed.written)
            streamed_winner[path_key(classify_entry(streamed.entry).relative)] = streamed.entry.local_header_offset;
    if (streamed_winner != directory_winner) return fallback("entries of one name come in another order");

    // Permissions wait until here because the Unix mode is stored in the directory record, not in
    // the local header. Superseded records are passed over, so an earlier duplicate cannot make
    // the winning file executable.
    for (const ZipEntry& record : directory) {
        const EntryTarget target = classify_entry(record);
        if (target.role != EntryTarget::Role::File ||
            directory_winner[path_key(target.relative)] != record.local_header_offset)
            continue;
        if (auto mode = record.unix_mode(); mode && (*mode & ZipEntry::kUnixOwnerExecute)) {
            std::error_code ec;
            std::filesystem::permissions(dest_ / target.relative, std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add, ec);
            if (ec) return Check{Verdict::Failed, messages::cannot_write_entry(record.name, ec.value()), FailureKind::Disk};
        }
    }
    return {};
}

}  // namespace orv::install
