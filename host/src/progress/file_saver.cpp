/*
 * Passes file texts from callers to one worker thread through a map keyed by path. save() fills
 * the map, run() takes out one entry at a time and writes it with the mutex released, and flush()
 * waits for both to finish.
 */
#include "progress/file_saver.hpp"

#include "platform/platform.hpp"

namespace orv::progress {

FileSaver::FileSaver() : thread_([this] { run(); }) {}

FileSaver::~FileSaver() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void FileSaver::save(const std::filesystem::path& file, std::string text) {
    {
        std::lock_guard lock(mutex_);
        waiting_[file] = std::move(text);
    }
    changed_.notify_all();
}

void FileSaver::flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.empty() && writing_ == 0; });
}

void FileSaver::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // stopping with nothing left
        auto node = waiting_.extract(waiting_.begin());
        // Counted before unlocking, so flush() can't take the emptied map for finished work.
        ++writing_;
        lock.unlock();
        // A failed write leaves the old file; the next change writes the whole store again.
        (void)platform::write_file_atomically(node.key(), node.mapped(), platform::FileAccess::OwnerOnly);
        lock.lock();
        --writing_;
        changed_.notify_all();
    }
}

}  // namespace orv::progress
