// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager's notifications, received on a real datagram socket as systemd would, with
// the time the pings are spaced by told by the test.
#include "platform/ServiceNotifier.h"
#include "support/NotifySocket.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A notification socket bound at a path, or in the abstract namespace, and named in
// NOTIFY_SOCKET while the object lives.
class NamedNotifySocket : public NotifySocket {
public:
    explicit NamedNotifySocket(bool abstract)
        : NotifySocket(abstract ? "@lumiloop-notify-test-" + std::to_string(::getpid())
                                : (std::filesystem::temp_directory_path() /
                                   ("lumiloop-notify-" + std::to_string(::getpid())))
                                      .string())
    {
        EXPECT_EQ(error(), "");
        ::setenv("NOTIFY_SOCKET", name().c_str(), 1);
    }
    ~NamedNotifySocket()
    {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
    }
};

// The time as the test tells it.
struct TestClock {
    ServiceNotifier::Clock::time_point now = ServiceNotifier::Clock::time_point{} + 1h;
    std::function<ServiceNotifier::Clock::time_point()> reader()
    {
        return [this] { return now; };
    }
};

const std::vector<std::string> kNothing;
const std::vector<std::string> kPing{"WATCHDOG=1"};

TEST(ServiceNotifier, TellsReadyOnceAndPingsAtMostOnceASecond)
{
    for (bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract socket" : "socket at a path");
        NamedNotifySocket socket(abstract);
        TestClock clock;
        ServiceNotifier notifier(clock.reader());
        notifier.ready();
        notifier.ready();
        for (int tick = 0; tick < 5; ++tick) {  // half a second of 100 ms ticks
            notifier.alive();
            clock.now += 100ms;
        }
        EXPECT_EQ(socket.received(), std::vector<std::string>{"READY=1"});
        clock.now += 499ms;  // 999 ms after the start
        notifier.alive();
        EXPECT_EQ(socket.received(), kNothing);
        clock.now += 101ms;  // 1.1 s
        notifier.alive();
        notifier.alive();
        EXPECT_EQ(socket.received(), kPing);
        clock.now += 1s;
        notifier.alive();
        EXPECT_EQ(socket.received(), kPing);
    }
}

// The status goes out when it changes, on one line.
TEST(ServiceNotifier, TellsTheStatusWhenItChanges)
{
    NamedNotifySocket socket(false);
    ServiceNotifier notifier;
    notifier.status("playing 2 clips");
    notifier.status("playing 2 clips");
    notifier.status("no clip could be opened,\nretrying");
    notifier.status("playing 2 clips");
    EXPECT_EQ(socket.received(), (std::vector<std::string>{"STATUS=playing 2 clips",
                                                           "STATUS=no clip could be opened, retrying",
                                                           "STATUS=playing 2 clips"}));
}

// A watchdog time of 400 ms: a ping at least every 100 ms.
TEST(ServiceNotifier, PingsFourTimesWithinAShortWatchdogTime)
{
    NamedNotifySocket socket(false);
    ::setenv("WATCHDOG_USEC", "400000", 1);
    TestClock clock;
    ServiceNotifier notifier(clock.reader());
    notifier.alive();
    EXPECT_EQ(socket.received(), kPing);
    clock.now += 90ms;
    notifier.alive();
    EXPECT_EQ(socket.received(), kNothing);
    clock.now += 60ms;  // 150 ms
    notifier.alive();
    EXPECT_EQ(socket.received(), kPing);
}

// Made without NOTIFY_SOCKET (a desktop start), it stays silent for good: a socket named
// afterwards hears nothing.
TEST(ServiceNotifier, SendsNothingWithoutANotifySocket)
{
    ::unsetenv("NOTIFY_SOCKET");
    TestClock clock;
    ServiceNotifier notifier(clock.reader());
    NamedNotifySocket socket(false);
    notifier.ready();
    notifier.alive();
    clock.now += 10s;
    notifier.alive();
    notifier.status("playing 2 clips");
    EXPECT_TRUE(socket.received().empty());
}

// A watchdog meant for another process (WATCHDOG_PID) does not speed up the pings.
TEST(ServiceNotifier, IgnoresAWatchdogMeantForAnotherProcess)
{
    NamedNotifySocket socket(false);
    ::setenv("WATCHDOG_USEC", "400000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid() + 1).c_str(), 1);
    TestClock clock;
    ServiceNotifier notifier(clock.reader());
    ::unsetenv("WATCHDOG_PID");
    notifier.alive();
    clock.now += 150ms;
    notifier.alive();
    EXPECT_EQ(socket.received(), kPing);
}

}  // namespace
