#pragma once
// Runs page commands one at a time, in arrival order, on one dedicated thread, so
// that a slow command (a probe waiting for a silent server) never freezes the
// window. Each answer goes to the caller's `done` callback on the command thread;
// the shell passes it on to its main loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "command_table.hpp"

namespace orv {

class CommandRunner {
public:
    using Done = std::function<void(CommandResult)>;

    CommandRunner(const CommandTable& table, CommandContext& ctx);
    // Lets the running command finish, drops the ones still waiting and stops the thread.
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    void submit(std::string command, nlohmann::json args, Done done);

private:
    struct Job {
        std::string command;
        nlohmann::json args;
        Done done;
    };
    void loop();

    const CommandTable& table_;
    CommandContext& ctx_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orv
