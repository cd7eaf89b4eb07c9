// Keeps a desktop session from blanking or locking the screen while it is held, over the session bus.
#pragma once

#include <memory>
#include <string>

// Asks every idle service the session offers (org.freedesktop.ScreenSaver on KDE, XFCE,
// LXQt, xscreensaver and others; org.gnome.SessionManager on GNOME) not to treat the session
// as idle, and asks again each time a service gets a new owner on the bus (it restarted, or
// started after the show). Never starts a service or a bus: without a session bus nothing
// happens, and a missing or failing service is silently left alone.
//
// All bus traffic runs on a thread of its own, with a private connection: a session bus that
// accepts the connection but never answers holds up that thread alone, never the caller, and
// once the bus answers the inhibit is taken.
class IdleInhibitor {
public:
    // `application` is the application id the services list inhibitors by.
    IdleInhibitor(std::string application, std::string reason);
    // Releases what is held, waiting for the bus briefly at most.
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    // Starts asking; returns at once.
    void hold();
    // Releases each inhibit at the service owner that granted it, and stops asking. Waits at
    // most a short time for the bus thread; a thread stuck on a hung bus is left behind.
    void release();

    struct Shared;

private:
    std::string application_;
    std::string reason_;
    std::shared_ptr<Shared> shared_;
};
