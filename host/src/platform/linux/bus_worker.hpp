#pragma once
// A thread that talks to one D-Bus bus for its owner, so that no caller ever waits for
// the bus: tasks run one after the other in the order they were posted, each given
// the worker's connection (null while the bus cannot be reached) and a cancellable
// that stop() triggers. The connection is the worker's own, not the process's shared
// one, so the bus is the one the environment names when it is first needed; it is
// made again after it was lost.
#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orv::platform::dbus {

// The longest a call may wait for its answer.
inline constexpr int kCallTimeoutMs = 10000;

class BusWorker {
public:
    using Task = std::function<void(GDBusConnection* bus, GCancellable* cancel)>;

    explicit BusWorker(GBusType bus);
    ~BusWorker() { stop(); }
    BusWorker(const BusWorker&) = delete;
    BusWorker& operator=(const BusWorker&) = delete;

    void post(Task task);
    // Cancels the call in flight, drops the tasks still waiting and waits for the
    // thread to end. Once it has returned, nothing the tasks touch is used any more.
    void stop();

private:
    void run();
    // On the worker's thread: the connection, made when there is none.
    GDBusConnection* connection();

    const GBusType type_;
    GCancellable* const cancel_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;

    GDBusConnection* bus_ = nullptr;  // the worker's thread only
    std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace orv::platform::dbus
