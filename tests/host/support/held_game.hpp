#pragma once
// Stand-in games for the playtime tests: shell scripts in a folder of their own whose
// processes stay until the test releases them. Each waits by reading a FIFO, so a
// release is an event, not a moment in time.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace orv::test {

// Waits up to `limit` for `done` to hold, looking again every few milliseconds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class HeldGame {
public:
    enum class Shape {
        // game.sh starts worker.sh in its folder and exits at once: a launcher that
        // hands over to the real game.
        HandsOver,
        // game.sh starts `sleep` (a program outside the folder) and waits itself until
        // released; the child's number is in child.pid.
        StartsChild,
        // game.sh itself waits until released.
        Waits,
    };

    HeldGame(const std::filesystem::path& folder, Shape shape) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        mkfifo((folder_ / "hold").c_str(), 0600);
        if (shape == Shape::HandsOver) {
            script("game.sh", "/bin/sh \"$d/worker.sh\" &\nexit 0\n");
            script("worker.sh", "echo $$ > \"$d/worker.pid.tmp\" && mv \"$d/worker.pid.tmp\" \"$d/worker.pid\"\n"
                                "read x < \"$d/hold\"\n");
        } else if (shape == Shape::Waits) {
            script("game.sh", "read x < \"$d/hold\"\n");
        } else {
            script("game.sh", "sleep 1000 &\necho $! > \"$d/child.pid.tmp\" && mv \"$d/child.pid.tmp\" \"$d/child.pid\"\n"
                              "read x < \"$d/hold\"\n");
        }
    }

    // Ends whatever of it still runs, so that a failed test leaves no process behind.
    ~HeldGame() {
        const int fd = open((folder_ / "hold").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        std::ifstream in(folder_ / "child.pid");
        pid_t child = 0;
        if (in >> child && child > 0) kill(child, SIGKILL);
    }
    HeldGame(const HeldGame&) = delete;
    HeldGame& operator=(const HeldGame&) = delete;

    std::filesystem::path program() const { return folder_ / "game.sh"; }
    const std::filesystem::path& folder() const { return folder_; }

    // The number a script wrote to `name` (worker.pid, child.pid), once it is there.
    pid_t written_pid(const char* name) const {
        pid_t pid = 0;
        eventually([&] {
            std::ifstream in(folder_ / name);
            return static_cast<bool>(in >> pid);
        });
        return pid;
    }

    // Lets the process waiting on the FIFO end (opening waits until it reads).
    void release() const {
        const int fd = open((folder_ / "hold").c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
    }

private:
    void script(const char* name, const std::string& body) const {
        const auto path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\nd=$(dirname \"$0\")\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::filesystem::path folder_;
};

}  // namespace orv::test
