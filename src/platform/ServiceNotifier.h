// SPDX-License-Identifier: GPL-2.0-or-later
// Tells a service manager (systemd) how the show is doing, through its notification socket.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Sends with libsystemd's sd_notify to the socket named by NOTIFY_SOCKET. Without NOTIFY_SOCKET
// when the object is made (the portable way, a desktop start) it never sends anything.
// Sends never block and never fail loudly: a manager that is gone is no reason to stop the show.
class ServiceNotifier {
public:
    using Clock = std::chrono::steady_clock;
    // `now` tells the time the pings are spaced by: the steady clock, or a test's own.
    explicit ServiceNotifier(std::function<Clock::time_point()> now = Clock::now);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // "READY=1": start-up is complete. Sent once; later calls do nothing.
    void ready();
    // "WATCHDOG=1": the caller's thread is alive. May be called at every tick; sent at most
    // once a second, and more often only when the manager's watchdog time asks for it.
    void alive();

    // "STATUS=text": what the show is doing, as `systemctl status` shows it. Sent when it changes.
    void status(const std::string& text);

private:
    bool send(const char* message);

    std::function<Clock::time_point()> now_;
    bool enabled_ = false;
    bool readySent_ = false;
    std::string status_;
    Clock::duration pingEvery_ = std::chrono::seconds(1);
    std::optional<Clock::time_point> lastPing_;
};
