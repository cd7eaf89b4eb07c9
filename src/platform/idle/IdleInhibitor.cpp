// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps a desktop session from blanking or locking the screen while it is held, over the session bus.
#include "platform/idle/IdleInhibitor.h"

#include "platform/idle/IdleInhibitBook.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <thread>

namespace {

// A service that does not answer in time is taken as absent; the show never waits on it.
constexpr int kCallTimeoutMs = 5'000;
// How long the bus thread sleeps in the bus's socket before it looks whether it must stop.
constexpr int kPollMs = 200;
// Releasing happens as the program ends; a hung bus may delay that only briefly.
constexpr auto kReleaseWait = std::chrono::milliseconds(500);
// A bus that cannot be reached is tried again, less and less often.
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(30);

IdleInhibitBook::Ms nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct IdleInhibitor::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;      // asked to release and end
    bool finished = false;  // the bus thread has ended
};

namespace {

// Runs on the bus thread only; owns the private connection and everything it learns.
class BusWorker {
public:
    BusWorker(std::shared_ptr<IdleInhibitor::Shared> shared, std::string address, std::string application,
              std::string reason)
        : shared_(std::move(shared)),
          address_(std::move(address)),
          application_(std::move(application)),
          reason_(std::move(reason))
    {
    }

    void run()
    {
        auto retry = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
        while (!stopRequested()) {
            if (DBusConnection* connection = connect()) {
                serve(connection);
                retry = kFirstRetry;
            }
            std::unique_lock lock(shared_->mutex);
            if (shared_->changed.wait_for(lock, retry, [this] { return shared_->stop; })) break;
            retry = std::min<std::chrono::milliseconds>(retry * 2, kLastRetry);
        }
        std::lock_guard lock(shared_->mutex);
        shared_->finished = true;
        shared_->changed.notify_all();
    }

private:
    bool stopRequested()
    {
        std::lock_guard lock(shared_->mutex);
        return shared_->stop;
    }

    // A private connection to the session bus at this address (never an autolaunched one). Registering on the bus (its Hello)
    // is left to serve(), without waiting: libdbus's own dbus_bus_register holds a lock of the
    // library while it waits for the answer, and so would hold up every other library in the
    // process that connects to a bus (the sound libraries do) for as long as the bus hangs.
    DBusConnection* connect() const
    {
        if (address_.empty()) return nullptr;
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* connection = dbus_connection_open_private(address_.c_str(), &error);
        dbus_error_free(&error);
        if (connection) dbus_connection_set_exit_on_disconnect(connection, FALSE);
        return connection;
    }

    void serve(DBusConnection* connection)
    {
        connection_ = connection;
        dbus_connection_add_filter(connection_, &BusWorker::filter, this, nullptr);
        // The bus takes nothing else before Hello; what follows is queued behind it.
        send(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"), 0, nullptr);
        for (std::size_t service = 0; service < IdleInhibitBook::kServices; ++service) {
            const char* name = IdleInhibitBook::dialect(service).name;
            // Watch first, then ask: an owner that appears in between is seen either way.
            const std::string rule = std::string("type='signal',sender='" DBUS_SERVICE_DBUS "',interface='" DBUS_INTERFACE_DBUS
                                                 "',member='NameOwnerChanged',arg0='") +
                                     name + "'";
            dbus_bus_add_match(connection_, rule.c_str(), nullptr);
            DBusMessage* call =
                dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
            dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
            send(call, service, &BusWorker::ownerAnswered);
        }
        while (!stopRequested()) {
            if (!dbus_connection_read_write_dispatch(connection_, kPollMs)) break;  // the bus went away
            perform(book_.due(nowMs()));
        }
        if (dbus_connection_get_is_connected(connection_)) {
            perform(book_.releaseAll());
            dbus_connection_flush(connection_);
        }
        dbus_connection_remove_filter(connection_, &BusWorker::filter, this);
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        connection_ = nullptr;
        book_.forget();
    }

    using Answered = void (BusWorker::*)(std::size_t service, const std::string& owner, DBusMessage* reply);
    struct Pending {
        BusWorker* worker;
        std::size_t service;
        std::string owner;  // whom the call went to
        Answered answered;
    };

    // A call to a service gives up after kCallTimeoutMs; one to the bus itself waits for the
    // bus (if the bus goes away instead, the connection ends and everything starts again).
    void send(DBusMessage* call, std::size_t service, Answered answered, const std::string& owner = {})
    {
        const bool toBus = std::string(dbus_message_get_destination(call)) == DBUS_SERVICE_DBUS;
        // Only a service already running is asked; the bus must not start one for us.
        dbus_message_set_auto_start(call, FALSE);
        DBusPendingCall* pending = nullptr;
        if (dbus_connection_send_with_reply(connection_, call, &pending, toBus ? DBUS_TIMEOUT_INFINITE : kCallTimeoutMs) &&
            pending) {
            dbus_pending_call_set_notify(pending, &BusWorker::replied, new Pending{this, service, owner, answered},
                                         [](void* data) { delete static_cast<Pending*>(data); });
            dbus_pending_call_unref(pending);
        }
        dbus_message_unref(call);
    }

    static void replied(DBusPendingCall* pending, void* data)
    {
        auto* p = static_cast<Pending*>(data);
        if (DBusMessage* reply = dbus_pending_call_steal_reply(pending)) {
            if (p->answered) (p->worker->*p->answered)(p->service, p->owner, reply);
            dbus_message_unref(reply);
        }
    }

    void ownerAnswered(std::size_t service, const std::string&, DBusMessage* reply)
    {
        const char* owner = nullptr;
        if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
            dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
            perform(book_.ownerChanged(service, owner));
    }

    static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data)
    {
        auto* self = static_cast<BusWorker*>(data);
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged") &&
            dbus_message_has_sender(message, DBUS_SERVICE_DBUS) &&
            dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                                  DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID)) {
            for (std::size_t service = 0; service < IdleInhibitBook::kServices; ++service) {
                if (IdleInhibitBook::dialect(service).name == std::string(name))
                    self->perform(self->book_.ownerChanged(service, after));
            }
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    // Makes the calls the book asks for. An Inhibit is addressed to the owner itself, so the
    // cookie certainly comes from it; a Release awaits no answer.
    void perform(const std::vector<IdleInhibitBook::Action>& actions)
    {
        for (const IdleInhibitBook::Action& action : actions) {
            const IdleServiceDialect& service = IdleInhibitBook::dialect(action.service);
            if (action.kind == IdleInhibitBook::Action::Release) {
                DBusMessage* call = dbus_message_new_method_call(action.owner.c_str(), service.path, service.name,
                                                                 service.releaseMethod);
                const dbus_uint32_t cookie = action.cookie;
                dbus_message_append_args(call, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
                dbus_message_set_no_reply(call, TRUE);
                dbus_message_set_auto_start(call, FALSE);
                dbus_connection_send(connection_, call, nullptr);
                dbus_message_unref(call);
                continue;
            }
            DBusMessage* call = dbus_message_new_method_call(action.owner.c_str(), service.path, service.name, "Inhibit");
            const char* application = application_.c_str();
            const char* reason = reason_.c_str();
            if (service.gnome) {
                const std::uint32_t toplevel = 0;
                const std::uint32_t flags = IdleInhibitBook::kGnomeInhibitIdle;
                dbus_message_append_args(call, DBUS_TYPE_STRING, &application, DBUS_TYPE_UINT32, &toplevel,
                                         DBUS_TYPE_STRING, &reason, DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
            } else {
                dbus_message_append_args(call, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                                         DBUS_TYPE_INVALID);
            }
            send(call, action.service, &BusWorker::inhibited, action.owner);
        }
    }

    void inhibited(std::size_t service, const std::string& owner, DBusMessage* reply)
    {
        dbus_uint32_t cookie = 0;
        const bool granted = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                             dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
        book_.inhibitAnswered(service, owner, granted ? std::optional<std::uint32_t>(cookie) : std::nullopt, nowMs());
    }

    std::shared_ptr<IdleInhibitor::Shared> shared_;
    std::string address_;
    std::string application_;
    std::string reason_;
    DBusConnection* connection_ = nullptr;
    IdleInhibitBook book_;
};

}  // namespace

IdleInhibitor::IdleInhibitor(std::string busAddress, std::string application, std::string reason)
    : busAddress_(std::move(busAddress)), application_(std::move(application)), reason_(std::move(reason))
{
}

IdleInhibitor::~IdleInhibitor()
{
    release();
}

void IdleInhibitor::hold()
{
    if (shared_ || busAddress_.empty()) return;
    dbus_threads_init_default();
    shared_ = std::make_shared<Shared>();
    // The thread owns its worker and shares only the stop flags, so it may outlive this object.
    std::thread([worker = std::make_shared<BusWorker>(shared_, busAddress_, application_, reason_)] { worker->run(); }).detach();
}

void IdleInhibitor::release()
{
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    shared_->stop = true;
    shared_->changed.notify_all();
    shared_->changed.wait_for(lock, kReleaseWait, [this] { return shared_->finished; });
    lock.unlock();
    shared_.reset();
}

std::string IdleInhibitor::socketAddress(const std::string& path)
{
    char* escaped = dbus_address_escape_value(path.c_str());
    if (!escaped) return {};
    std::string address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}
