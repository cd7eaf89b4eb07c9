// SPDX-License-Identifier: GPL-2.0-or-later
// Tells a service manager (systemd) how the show is doing, through its notification socket.
#include "platform/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

ServiceNotifier::ServiceNotifier(std::function<Clock::time_point()> now) : now_(std::move(now))
{
    // Read once: without the socket (the portable way, a desktop start) nothing is ever sent.
    enabled_ = std::getenv("NOTIFY_SOCKET") != nullptr;
    if (!enabled_) return;
    // The watchdog's time, when the manager runs one for this process: ping at least four
    // times within it.
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        pingEvery_ = std::min<Clock::duration>(pingEvery_, std::chrono::microseconds(usec / 4));
}

ServiceNotifier::~ServiceNotifier() = default;

bool ServiceNotifier::send(const char* message)
{
    // Never blocks; a manager that is gone is no reason to stop the show.
    return enabled_ && sd_notify(0, message) > 0;
}

void ServiceNotifier::ready()
{
    if (readySent_ || !enabled_) return;
    readySent_ = send("READY=1");
    lastPing_ = now_();
}

void ServiceNotifier::alive()
{
    if (!enabled_) return;
    const auto now = now_();
    if (lastPing_ && now - *lastPing_ < pingEvery_) return;
    if (send("WATCHDOG=1")) lastPing_ = now;
}

void ServiceNotifier::status(const std::string& text)
{
    if (!enabled_ || text == status_) return;
    // One line: the protocol separates its assignments with line breaks.
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (send(("STATUS=" + line).c_str())) status_ = text;
}
