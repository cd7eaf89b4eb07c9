// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps the login manager's "idle" lock while it is held, over the system bus.
#include "platform/idle/LogindIdleInhibitor.h"

#include <dbus/dbus.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// The system bus libdbus uses when the environment names none.
constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
// How long the thread waits in the bus's socket before it looks whether it must stop.
constexpr int kPollMs = 200;
// A login manager that does not answer in time counts as absent for this attempt.
constexpr int kCallTimeoutMs = 10'000;
// A bus or login manager that cannot be reached is tried again, less and less often.
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(30);

}  // namespace

struct LogindIdleInhibitor::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    int lock = -1;  // the inhibitor's file descriptor while held
};

namespace {

std::string systemBusAddress()
{
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address && *address ? address : kDefaultSystemBus;
}

bool stopRequested(LogindIdleInhibitor::Shared& shared)
{
    std::lock_guard lock(shared.mutex);
    return shared.stop;
}

// One attempt: connects, asks, and returns the lock's descriptor, or -1.
int askOnce(LogindIdleInhibitor::Shared& shared, const std::string& who, const std::string& why)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(systemBusAddress().c_str(), &error);
    dbus_error_free(&error);
    if (!connection) return -1;
    dbus_connection_set_exit_on_disconnect(connection, FALSE);

    // Hello first, without waiting for it (libdbus's dbus_bus_register would hold a lock of the
    // library, shared with every other bus user in the process, for as long as the bus hangs).
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    dbus_connection_send(connection, hello, nullptr);
    dbus_message_unref(hello);

    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "idle";
    const char* whoText = who.c_str();
    const char* whyText = why.c_str();
    const char* mode = "block";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &whoText, DBUS_TYPE_STRING, &whyText,
                             DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    // Only a login manager already running is asked; the bus must not start one.
    dbus_message_set_auto_start(call, FALSE);
    DBusPendingCall* pending = nullptr;
    dbus_connection_send_with_reply(connection, call, &pending, kCallTimeoutMs);
    dbus_message_unref(call);

    int fd = -1;
    if (pending) {
        while (!dbus_pending_call_get_completed(pending) && !stopRequested(shared)) {
            if (!dbus_connection_read_write_dispatch(connection, kPollMs)) break;  // the bus went away
        }
        // Asked to stop, or the bus went away, before the answer came: there is no reply to
        // take, and libdbus aborts the process when asked for one before the call completed.
        DBusMessage* reply = dbus_pending_call_get_completed(pending) ? dbus_pending_call_steal_reply(pending) : nullptr;
        if (reply) {
            int received = -1;
            if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                dbus_message_get_args(reply, nullptr, DBUS_TYPE_UNIX_FD, &received, DBUS_TYPE_INVALID))
                fd = received;
            dbus_message_unref(reply);
        }
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
    }
    // The lock lives in the descriptor, not in the connection.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return fd;
}

void run(const std::shared_ptr<LogindIdleInhibitor::Shared>& shared, const std::string& who, const std::string& why)
{
    auto retry = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
    while (!stopRequested(*shared)) {
        const int fd = askOnce(*shared, who, why);
        std::unique_lock lock(shared->mutex);
        if (fd >= 0) {
            // Released meanwhile: the lock is not kept.
            if (shared->stop)
                ::close(fd);
            else
                shared->lock = fd;
            return;
        }
        if (shared->changed.wait_for(lock, retry, [&] { return shared->stop; })) return;
        retry = std::min<std::chrono::milliseconds>(retry * 2, kLastRetry);
    }
}

}  // namespace

LogindIdleInhibitor::LogindIdleInhibitor(std::string who, std::string why) : who_(std::move(who)), why_(std::move(why))
{
}

LogindIdleInhibitor::~LogindIdleInhibitor()
{
    release();
}

void LogindIdleInhibitor::hold()
{
    if (shared_) return;
    dbus_threads_init_default();
    shared_ = std::make_shared<Shared>();
    // The thread shares only the flags and the lock, so it may outlive this object.
    std::thread([shared = shared_, who = who_, why = why_] { run(shared, who, why); }).detach();
}

void LogindIdleInhibitor::release()
{
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        if (shared_->lock >= 0) ::close(shared_->lock);
        shared_->lock = -1;
        shared_->changed.notify_all();
    }
    shared_.reset();
}
