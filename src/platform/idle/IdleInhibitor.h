// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps a desktop session from blanking or locking the screen while it is held, over the session bus.
#pragma once

#include <memory>
#include <string>

// Asks every idle service the session offers (org.freedesktop.ScreenSaver on KDE, XFCE,
// LXQt, xscreensaver and others; org.gnome.SessionManager on GNOME) not to treat the session
// as idle, and asks again each time a service gets a new owner on the bus (it restarted, or
// started after the show). Never starts a service or a bus: without a session bus address
// nothing happens, and a missing or failing service is silently left alone. What to ask whom
// is the IdleInhibitBook's to say; this class only speaks libdbus.
//
// All bus traffic runs on a thread of its own, with a private connection: a session bus that
// accepts the connection but never answers holds up that thread alone, never the caller, and
// once the bus answers the inhibit is taken.
class IdleInhibitor {
public:
    // `busAddress` is the session bus's (empty: none); `application` is the application id the
    // services list inhibitors by.
    IdleInhibitor(std::string busAddress, std::string application, std::string reason);
    // Releases what is held, waiting for the bus briefly at most.
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    // Starts asking; returns at once.
    void hold();
    // Releases each inhibit at the service owner that granted it, and stops asking. Waits at
    // most a short time for the bus thread; a thread stuck on a hung bus is left behind.
    void release();

    // The bus address of a socket at this path, its value escaped the way libdbus reads it.
    static std::string socketAddress(const std::string& path);

    struct Shared;

private:
    std::string busAddress_;
    std::string application_;
    std::string reason_;
    std::shared_ptr<Shared> shared_;
};
