// Keeps a desktop session from blanking or locking the screen while it is held, over the session bus.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

// Asks every idle service the session offers (org.freedesktop.ScreenSaver on KDE, XFCE,
// LXQt and others; org.gnome.SessionManager on GNOME) not to treat the session as idle.
// Calls are asynchronous and never start a service or a bus: without a session bus nothing
// happens, and a missing or failing service is silently left alone.
class IdleInhibitor : public QObject {
public:
    IdleInhibitor(const QString& application, const QString& reason);
    // Releases what is held.
    ~IdleInhibitor() override;

    void hold();
    void release();

private:
    struct Service {
        const char* name;  // bus name, and interface name too
        const char* path;
        const char* releaseMethod;
        std::optional<uint> cookie;  // what Inhibit answered, until released
    };
    void inhibit(Service& service);
    void uninhibit(Service& service);

    QString application_;
    QString reason_;
    bool held_ = false;
    Service freedesktop_{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "UnInhibit", {}};
    Service gnome_{"org.gnome.SessionManager", "/org/gnome/SessionManager", "Uninhibit", {}};
};
