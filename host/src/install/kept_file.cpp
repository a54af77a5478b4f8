/*
 * Three rising generation counters carry the work: submit() raises handed_, a write brings placed_
 * up to it, and a flush on the file's own thread brings flushed_ up to placed_. One condition
 * variable announces each step, and every waiter rechecks the counters it depends on. The thread
 * and callers of place() share place_newest(), so whichever comes first does the write and the
 * other finds it done.
 */
#include "install/kept_file.hpp"

#include <algorithm>

#include "test_hooks.hpp"

namespace orv::install {

namespace fs = std::filesystem;

// The thread starts in the body, once every member it uses is initialised.
KeptFile::KeptFile(std::optional<fs::path> path) : path_(std::move(path)) {
    if (path_) thread_ = std::thread([this] { work(); });
}

KeptFile::~KeptFile() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void KeptFile::submit(std::string text, std::uint64_t generation) {
    if (!path_) return;
    {
        std::lock_guard lock(mutex_);
        // An equal generation is dropped too: with handed_ at 5, submitting 4 or 5 changes
        // nothing. Since handed_ starts at 0, real generations begin at 1.
        if (generation <= handed_) return;
        text_ = std::move(text);
        handed_ = generation;
    }
    changed_.notify_all();
}

bool KeptFile::place_newest(std::unique_lock<std::mutex>& state) {
    if (placed_ >= handed_) return true;
    // Text and generation are copied as a pair because submit() may replace both while the lock is
    // released. If 8 arrives while 7 is being written, placed_ becomes 7 and the thread still sees
    // 8 as outstanding.
    const std::string text = text_;
    const std::uint64_t generation = handed_;
    state.unlock();
    std::error_code ec;
    fs::create_directories(path_->parent_path(), ec);
    const bool written = !platform::write_file_atomically(*path_, text, platform::FileAccess::OwnerOnly,
                                                          platform::Durability::InPlace);
    state.lock();
    // A failed write counts as placed too: nothing waits for ever, and the next change
    // tries again with its own text.
    placed_ = generation;
    // After a failed write there is nothing to flush, so flushed_ moves along and wait_flushed()
    // can return.
    if (!written) flushed_ = std::max(flushed_, generation);
    changed_.notify_all();
    return written;
}

bool KeptFile::place(std::uint64_t generation) {
    if (!path_) return true;
    {
        // The text may be on its way from another thread (handed over just after the
        // change that this caller waits for).
        std::unique_lock state(mutex_);
        changed_.wait(state, [&] { return handed_ >= generation; });
    }
    std::lock_guard writing(place_mutex_);
    std::unique_lock state(mutex_);
    if (placed_ >= generation) return true;
    return place_newest(state);
}

void KeptFile::work() {
    std::unique_lock state(mutex_);
    for (;;) {
        changed_.wait(state, [this] { return stopping_ || handed_ > placed_ || placed_ > flushed_; });
        if (handed_ > placed_) {
            // mutex_ is released so that place_mutex_ can be taken first, the same order as in
            // place(). A caller may have written the text in between, which is why place_newest()
            // compares the counters again.
            state.unlock();
            {
                std::lock_guard writing(place_mutex_);
                state.lock();
                place_newest(state);
            }
            continue;
        }
        if (placed_ > flushed_) {
            // Only what was in place before the flush began counts as flushed. If place() puts 9
            // in place while 8 is being flushed, flushed_ stops at 8 and the loop flushes once
            // more.
            const std::uint64_t placed = placed_;
            state.unlock();
            test_hooks::deferred_flush_starts();
            (void)platform::flush_file(*path_);
            state.lock();
            flushed_ = std::max(flushed_, placed);
            changed_.notify_all();
            continue;
        }
        // Checked last, so a stop request ends the thread only when no write or flush is
        // outstanding.
        if (stopping_) return;
    }
}

void KeptFile::wait_flushed() {
    if (!path_) return;
    std::unique_lock state(mutex_);
    changed_.wait(state, [this] { return flushed_ >= handed_; });
}

}  // namespace orv::install
