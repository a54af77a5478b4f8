#pragma once
// A file of the host's state that follows a series of texts (the download queue, its
// settings), written off the threads that change it: submit() hands the newest text
// over and returns at once; a thread of the file's own puts it in place (readers, and
// a launcher killed just then, see it) and then flushes it to the disk. place() puts
// it in place on the caller's thread instead, for a step that must not go on before
// the file says so; it never waits for a flush.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.hpp"

namespace orv::install {

class KeptFile {
public:
    // `path`: none keeps nothing, and no thread runs.
    explicit KeptFile(std::optional<std::filesystem::path> path);
    // Puts the newest text in place and on the disk, then ends the thread.
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // The text at `generation`, which rises with every change; an older one than
    // handed over already is dropped.
    void submit(std::string text, std::uint64_t generation);
    // Unless the file holds `generation` or newer already, writes the newest text
    // handed over, waiting until that generation is handed over (by any thread).
    // False when that write failed.
    bool place(std::uint64_t generation);
    // Waits until the newest text handed over is in place and on the disk, or its
    // write failed (tests).
    void wait_flushed();

private:
    void work();
    // With place_mutex_ held: writes the newest text unless it is in place already.
    bool place_newest(std::unique_lock<std::mutex>& state);

    const std::optional<std::filesystem::path> path_;
    std::mutex place_mutex_;  // one write at a time; taken before mutex_
    std::mutex mutex_;        // the fields below, never held while writing or flushing
    std::condition_variable changed_;
    std::string text_;
    std::uint64_t handed_ = 0;   // generation of text_
    std::uint64_t placed_ = 0;   // in place (or its write failed)
    std::uint64_t flushed_ = 0;  // on the disk (or not to be)
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orv::install
