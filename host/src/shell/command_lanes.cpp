/*
 * Sorts submitted commands into an ordered queue with one worker and a concurrent queue with
 * several, and runs the rest on the calling thread. Both queues share the same worker loop, so
 * only the thread count makes the first one sequential.
 */
#include "shell/command_lanes.hpp"

namespace orv {

CommandLanes::CommandLanes(const CommandTable& table, CommandContext& ctx) : table_(table), ctx_(ctx) {
    start(ordered_, 1);
    start(concurrent_, kConcurrentThreads);
}

CommandLanes::~CommandLanes() {
    stop(ordered_);
    stop(concurrent_);
}

void CommandLanes::start(Queue& queue, unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) queue.threads.emplace_back([this, &queue] { work(queue); });
}

// Waiting jobs are discarded without calling their done callbacks. The join then lasts as long as
// the longest job still running.
void CommandLanes::stop(Queue& queue) {
    {
        std::lock_guard lock(queue.mutex);
        queue.stopping = true;
        queue.jobs.clear();
    }
    queue.wake.notify_all();
    for (auto& t : queue.threads) t.join();
}

void CommandLanes::submit(std::string command, nlohmann::json args, Done done) {
    Job job{std::move(command), std::move(args), std::move(done)};
    const auto lane = table_.lane_of(job.command);
    // Stays null for an immediate command and for an unregistered name, so both run before submit
    // returns.
    Queue* queue = nullptr;
    if (lane == Lane::Ordered) queue = &ordered_;
    if (lane == Lane::Concurrent) queue = &concurrent_;
    if (!queue) {  // immediate, or an unknown name that the table rejects at once
        run(job);
        return;
    }
    {
        std::lock_guard lock(queue->mutex);
        queue->jobs.push_back(std::move(job));
    }
    queue->wake.notify_one();
}

void CommandLanes::work(Queue& queue) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queue.mutex);
            queue.wake.wait(lock, [&] { return queue.stopping || !queue.jobs.empty(); });
            if (queue.stopping) return;
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        // Runs with the queue unlocked, so submitters and the other workers can go on meanwhile.
        run(job);
    }
}

void CommandLanes::run(Job& job) {
    // The callback takes done with it because an answer may come after the worker's job object has
    // gone.
    table_.dispatch(job.command, job.args, ctx_, [done = std::move(job.done)](CommandResult result) {
        if (done) done(std::move(result));
    });
}

}  // namespace orv
