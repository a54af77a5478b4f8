/*
 * Feeds a single worker thread from a locked queue, so commands submitted from different threads
 * still run one after another.
 */
#include "shell/command_runner.hpp"

namespace orv {

// The thread starts using the mutex, queue and stop flag at once, so thread_ must stay the last
// member declared and be initialised after them.
CommandRunner::CommandRunner(const CommandTable& table, CommandContext& ctx)
    : table_(table), ctx_(ctx), thread_([this] { loop(); }) {}

CommandRunner::~CommandRunner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void CommandRunner::submit(std::string command, nlohmann::json args, Done done) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(command), std::move(args), std::move(done)});
    }
    wake_.notify_one();
}

void CommandRunner::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping is checked before the queue, so no further job starts once the destructor
            // has set the flag.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        CommandResult result = table_.dispatch(job.command, job.args, ctx_);
        if (job.done) job.done(std::move(result));
    }
}

}  // namespace orv
