// SPDX-License-Identifier: GPL-2.0-or-later
// Leaves GNOME Shell's Activities overview, where a full-screen show is only a thumbnail.
#include "platform/session/ShellOverview.h"

#include <dbus/dbus.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Polls a GNOME Shell property over a private bus connection and sets it to false each time it
// reads true. ShellOverview::leave starts a detached thread that runs OverviewWorker::run; there
// look sends the question, the dispatch call in the loop hands the reply to answered, and answered
// calls close when the overview is open. The bus traffic, callback included, stays on that thread.
// The owner and the thread share only the stop flag, guarded by its mutex.
constexpr const char* kShell = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kProperty = "OverviewActive";
// How long after the show came up the overview is closed whenever it opens: a shell's start
// after an automatic login (its start-up animation ends in the overview) lies well within it.
constexpr auto kWatch = std::chrono::minutes(2);
constexpr auto kLookEvery = std::chrono::seconds(1);
// A shell that does not answer in time is taken as absent.
constexpr int kCallTimeoutMs = 2'000;
// Also bounds how late a stop request is noticed, since the loop checks the flag between waits.
constexpr int kPollMs = 200;

}  // namespace

// Owned jointly by the ShellOverview and its thread, so the flag stays valid whichever of them
// ends first.
struct ShellOverview::Shared {
    std::mutex mutex;
    bool stop = false;
};

namespace {

// The connection and the pending call need no lock, because only the thread inside run touches
// them.
class OverviewWorker {
public:
    OverviewWorker(std::shared_ptr<ShellOverview::Shared> shared, std::string address)
        : shared_(std::move(shared)), address_(std::move(address))
    {
    }

    void run()
    {
        DBusError error;
        dbus_error_init(&error);
        // Private, never autolaunched; Hello is sent without waiting (see IdleInhibitor).
        connection_ = dbus_connection_open_private(address_.c_str(), &error);
        dbus_error_free(&error);
        if (!connection_) return;
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        // The bus expects Hello as a connection's first message; messages leave in the order they
        // are sent, so the first look may follow without the reply.
        DBusMessage* hello =
            dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
        dbus_connection_send(connection_, hello, nullptr);
        dbus_message_unref(hello);

        const auto until = std::chrono::steady_clock::now() + kWatch;
        auto nextLook = std::chrono::steady_clock::now();
        while (!stopRequested() && std::chrono::steady_clock::now() < until) {
            // One question at a time, as pending_ holds a single call. An answer that takes 1.5
            // seconds delays the next look until it is in, instead of letting a second call
            // overwrite the handle.
            if (!pending_ && std::chrono::steady_clock::now() >= nextLook) {
                look();
                nextLook = std::chrono::steady_clock::now() + kLookEvery;
            }
            if (!dbus_connection_read_write_dispatch(connection_, kPollMs)) break;  // the bus went away
        }
        // The call carries a bare pointer to this worker, so it is cancelled before the worker can
        // go away.
        if (pending_) {
            dbus_pending_call_cancel(pending_);
            dbus_pending_call_unref(pending_);
            pending_ = nullptr;
        }
        // libdbus requires a private connection to be closed before its last reference is dropped.
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }

private:
    bool stopRequested()
    {
        std::lock_guard lock(shared_->mutex);
        return shared_->stop;
    }

    // Asks the shell whether its overview is open.
    void look()
    {
        DBusMessage* call = dbus_message_new_method_call(kShell, kShellPath, DBUS_INTERFACE_PROPERTIES, "Get");
        const char* interface = kShell;
        const char* property = kProperty;
        dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
        dbus_message_set_auto_start(call, FALSE);
        // On a closed connection libdbus can report success and still leave the pending call null,
        // hence both tests.
        if (dbus_connection_send_with_reply(connection_, call, &pending_, kCallTimeoutMs) && pending_)
            dbus_pending_call_set_notify(pending_, &OverviewWorker::answered, this, nullptr);
        dbus_message_unref(call);
    }

    // Runs inside the loop's dispatch call. It takes the reply before giving up the reference,
    // then clears pending_, which lets the loop ask again. An error reply, as when no shell is on
    // the bus, leaves the value false and closes nothing.
    static void answered(DBusPendingCall* pending, void* data)
    {
        auto* self = static_cast<OverviewWorker*>(data);
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(self->pending_);
        self->pending_ = nullptr;
        if (!reply) return;
        DBusMessageIter iter, variant;
        // libdbus writes a boolean as a 32-bit dbus_bool_t; a C++ bool here would be overrun.
        dbus_bool_t open = FALSE;
        if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN && dbus_message_iter_init(reply, &iter) &&
            dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&iter, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN)
                dbus_message_iter_get_basic(&variant, &open);
        }
        dbus_message_unref(reply);
        if (open) self->close();
    }

    // Closes the overview; no answer awaited.
    void close()
    {
        DBusMessage* call = dbus_message_new_method_call(kShell, kShellPath, DBUS_INTERFACE_PROPERTIES, "Set");
        DBusMessageIter iter, variant;
        const char* interface = kShell;
        const char* property = kProperty;
        const dbus_bool_t no = FALSE;
        // Set takes its value wrapped in a variant, which dbus_message_append_args cannot build,
        // so the arguments are appended through iterators.
        dbus_message_iter_init_append(call, &iter);
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &interface);
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &property);
        dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &no);
        dbus_message_iter_close_container(&iter, &variant);
        dbus_message_set_auto_start(call, FALSE);
        dbus_message_set_no_reply(call, TRUE);
        dbus_connection_send(connection_, call, nullptr);
        dbus_message_unref(call);
    }

    std::shared_ptr<ShellOverview::Shared> shared_;
    std::string address_;
    DBusConnection* connection_ = nullptr;
    DBusPendingCall* pending_ = nullptr;
};

}  // namespace

ShellOverview::ShellOverview(std::string busAddress) : busAddress_(std::move(busAddress)) {}

// Does not wait for the thread, which sees the flag at its next check. The guard unlocks at the
// end of this body, before the member shared_ is released.
ShellOverview::~ShellOverview()
{
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
}

void ShellOverview::leave()
{
    // shared_ is never reset, so an object watches at most once, even after its two minutes are
    // over.
    if (shared_ || busAddress_.empty()) return;
    dbus_threads_init_default();
    shared_ = std::make_shared<Shared>();
    std::thread([worker = std::make_shared<OverviewWorker>(shared_, busAddress_)] { worker->run(); }).detach();
}
