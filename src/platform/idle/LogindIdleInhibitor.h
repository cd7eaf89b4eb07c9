// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps the login manager's "idle" lock while it is held, over the system bus.
#pragma once

#include <memory>
#include <string>

// Takes an "idle" block inhibitor from systemd-logind (org.freedesktop.login1.Manager.Inhibit),
// which idle daemons without a session service of their own honour: swayidle and others on
// wlroots desktops leave their timeouts off for as long as logind lists an idle block. The lock
// is a file descriptor: holding it keeps the inhibitor, closing it (or the process ending)
// drops it, so releasing needs no bus at all.
//
// The bus traffic runs on a thread of its own with a private connection: a system bus that is
// absent, or accepts the connection but never answers, holds up that thread alone; it keeps
// trying, less and less often, until it holds the lock or is released.
class LogindIdleInhibitor {
public:
    LogindIdleInhibitor(std::string who, std::string why);
    // Releases the lock.
    ~LogindIdleInhibitor();
    LogindIdleInhibitor(const LogindIdleInhibitor&) = delete;
    LogindIdleInhibitor& operator=(const LogindIdleInhibitor&) = delete;

    // Starts asking; returns at once.
    void hold();
    // Closes the lock if one is held, and stops asking; never waits for the bus.
    void release();

    struct Shared;

private:
    std::string who_;
    std::string why_;
    std::shared_ptr<Shared> shared_;
};
