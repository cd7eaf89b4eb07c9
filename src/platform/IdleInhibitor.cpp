// Keeps a desktop session from blanking or locking the screen while it is held, over the session bus.
#include "platform/IdleInhibitor.h"

#include "platform/SessionEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

// GNOME's inhibit flag for "the session is not idle".
constexpr uint kGnomeInhibitIdle = 8;
// A service that does not answer in time is taken as absent; the show never waits on it.
constexpr int kCallTimeoutMs = 5'000;
// Releasing happens as the program ends; a hung service may delay that only briefly.
constexpr int kReleaseTimeoutMs = 300;

}  // namespace

IdleInhibitor::IdleInhibitor(const QString& application, const QString& reason)
    : application_(application), reason_(reason)
{
}

IdleInhibitor::~IdleInhibitor()
{
    release();
}

void IdleInhibitor::hold()
{
    if (held_) return;
    held_ = true;
    if (!SessionEnvironment::hasSessionBus()) return;
    if (!QDBusConnection::sessionBus().isConnected()) return;
    inhibit(freedesktop_);
    inhibit(gnome_);
}

void IdleInhibitor::release()
{
    if (!held_) return;
    held_ = false;
    uninhibit(freedesktop_);
    uninhibit(gnome_);
}

void IdleInhibitor::inhibit(Service& service)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(service.name), QString::fromLatin1(service.path),
                                       QString::fromLatin1(service.name), QStringLiteral("Inhibit"));
    if (&service == &gnome_)
        call << application_ << uint(0) << reason_ << kGnomeInhibitIdle;
    else
        call << application_ << reason_;
    // Only a service already running is asked; the bus must not start one for us.
    call.setAutoStartService(false);

    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, &service](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) return;
        service.cookie = reply.value();
        // Released while the answer was on its way.
        if (!held_) uninhibit(service);
    });
}

void IdleInhibitor::uninhibit(Service& service)
{
    if (!service.cookie) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(service.name), QString::fromLatin1(service.path),
                                       QString::fromLatin1(service.name), QString::fromLatin1(service.releaseMethod));
    call << *service.cookie;
    call.setAutoStartService(false);
    service.cookie.reset();
    QDBusConnection::sessionBus().call(call, QDBus::Block, kReleaseTimeoutMs);
}
