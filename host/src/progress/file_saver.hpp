#pragma once
// Writes the progress files on a thread of its own, so that a game's report or a
// command never waits for the disk. Each file is written atomically, owner-only,
// never through a link; a newer text for a file replaces one not yet written.
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orv::progress {

class FileSaver {
public:
    FileSaver();
    // Writes what is still waiting, then ends its thread.
    ~FileSaver();
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    void save(const std::filesystem::path& file, std::string text);
    // Returns once everything handed in before is written (or failed to be).
    void flush();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::filesystem::path, std::string> waiting_;
    unsigned writing_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace orv::progress
