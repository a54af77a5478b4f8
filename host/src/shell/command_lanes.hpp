#pragma once
// Runs page commands on the lane each one is registered with, so that nothing the
// player does waits behind the network:
// - Immediate commands (closing the window) run at once on the calling thread, which
//   is the window's main thread;
// - Ordered commands (sign-in record, install records, game files, starting an
//   install) run one at a time, in arrival order, on one thread of their own;
// - Concurrent commands (probes, configuration fetch, uninstalling) run on a small
//   pool, so a probe waiting for a silent server holds up no other command.
// A name that is not registered is answered at once with the table's rejection.
// Each answer goes to the caller's `done` callback, on whichever thread ran the
// command (or answered it later, for a question to the player); the shell passes it
// on to its main loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"

namespace orv {

class CommandLanes {
public:
    using Done = Reply;

    static constexpr unsigned kConcurrentThreads = 4;

    CommandLanes(const CommandTable& table, CommandContext& ctx);
    // Lets running commands finish, drops the ones still waiting and stops the threads.
    ~CommandLanes();
    CommandLanes(const CommandLanes&) = delete;
    CommandLanes& operator=(const CommandLanes&) = delete;

    void submit(std::string command, nlohmann::json args, Done done);

private:
    struct Job {
        std::string command;
        nlohmann::json args;
        Done done;
    };
    // One queue with its worker threads.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        bool stopping = false;
        std::vector<std::thread> threads;
    };
    void start(Queue& queue, unsigned threads);
    void stop(Queue& queue);
    void work(Queue& queue);
    void run(Job& job);

    const CommandTable& table_;
    CommandContext& ctx_;
    Queue ordered_;
    Queue concurrent_;
};

}  // namespace orv
