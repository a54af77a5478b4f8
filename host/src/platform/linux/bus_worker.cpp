/*
 * Runs posted tasks one at a time on a private thread, which sleeps until the queue fills or a
 * stop is asked for. The mutex guards the queue and the stop flag, while the bus connection is
 * touched by that thread alone and needs no lock. Stopping sets the flag before it cancels, so the
 * thread finds it as soon as the running task returns.
 */
#include "platform/linux/bus_worker.hpp"

namespace orv::platform::dbus {

BusWorker::BusWorker(GBusType bus) : type_(bus), cancel_(g_cancellable_new()), thread_([this] { run(); }) {}

void BusWorker::post(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    wake_.notify_one();
}

void BusWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        // A repeated call, such as the destructor's after an explicit stop, ends here, before
        // cancel_ could be released twice.
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        tasks_.clear();
        wake_.notify_one();
    }
    g_cancellable_cancel(cancel_);
    if (thread_.joinable()) thread_.join();
    g_object_unref(cancel_);
}

GDBusConnection* BusWorker::connection() {
    if (bus_ && !g_dbus_connection_is_closed(bus_)) return bus_;
    // A lost connection is dropped first; if the new attempt fails, bus_ stays null and the next
    // task tries again.
    g_clear_object(&bus_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type_, cancel_, &error);
    if (address) {
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel_, &error);
        g_free(address);
    }
    g_clear_error(&error);
    return bus_;
}

void BusWorker::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the mutex released, so post() does not wait for a slow call.
        task(connection(), cancel_);
    }
    if (bus_) {
        // Closing starts at once and waits for nothing.
        g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);
        g_clear_object(&bus_);
    }
}

}  // namespace orv::platform::dbus
