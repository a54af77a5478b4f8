#pragma once
// A queue of unpacking tasks shared by a few worker threads: tasks are pushed (all at
// once, or one by one while an archive arrives), workers take them in order until the
// queue is closed and empty.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace orv::install {

template <class Task>
class WorkQueue {
public:
    void push(Task task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

    // No more tasks come; workers leave once the queue is empty.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    // The next task, waiting for one; nothing when the queue is closed and empty. Every
    // task taken must be reported back with finished().
    std::optional<Task> take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !tasks_.empty() || closed_; });
        if (tasks_.empty()) return std::nullopt;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
        return task;
    }

    void finished() {
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        idle_.notify_all();
    }

    // Waits until every task pushed so far has been taken and finished.
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return tasks_.empty() && busy_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    std::size_t busy_ = 0;
    bool closed_ = false;
};

// How many workers to use when the caller does not say: one per core.
inline unsigned default_worker_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// Runs `work` on `count` threads and waits for all of them. An exception that escapes
// `work` on any thread is thrown again here, after every thread has ended.
class WorkerThreads {
public:
    // Fewer threads than asked run the work when the system refuses more; none at all
    // throws.
    WorkerThreads(unsigned count, std::function<void()> work) : work_(std::move(work)) {
        threads_.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { guarded(); });
            } catch (const std::system_error&) {
                if (threads_.empty()) throw;
                break;
            }
        }
    }
    ~WorkerThreads() { join_all(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    void join() {
        join_all();
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    void guarded() {
        try {
            work_();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
    void join_all() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    std::function<void()> work_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::exception_ptr error_;
};

}  // namespace orv::install
