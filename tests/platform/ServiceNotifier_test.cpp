// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager's notifications, received on a real datagram socket as systemd would.
#include "platform/ServiceNotifier.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// A notification socket bound at a path, or in the abstract namespace ("@name"), and named in
// NOTIFY_SOCKET while the object lives.
class NotifySocket {
public:
    explicit NotifySocket(bool abstract)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string name = abstract ? "@lumiloop-notify-test-" + std::to_string(::getpid())
                                    : (std::filesystem::temp_directory_path() /
                                       ("lumiloop-notify-" + std::to_string(::getpid()))).string();
        if (!abstract) ::unlink(name.c_str());
        std::memcpy(address.sun_path, name.data(), name.size());
        if (abstract) address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
        path_ = abstract ? "" : name;
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    }
    ~NotifySocket()
    {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
        ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // Every message received so far.
    std::vector<std::string> received()
    {
        std::vector<std::string> messages;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) >= 0;) messages.emplace_back(buffer, size_t(n));
        return messages;
    }

private:
    int fd_ = -1;
    std::string path_;
};

TEST(ServiceNotifier, TellsReadyOnceAndPingsAtMostOnceASecond)
{
    for (bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract socket" : "socket at a path");
        NotifySocket socket(abstract);
        ServiceNotifier notifier;
        notifier.ready();
        notifier.ready();
        for (int tick = 0; tick < 5; ++tick) notifier.alive();  // half a second of 100 ms ticks
        EXPECT_EQ(socket.received(), std::vector<std::string>{"READY=1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        notifier.alive();
        notifier.alive();
        EXPECT_EQ(socket.received(), std::vector<std::string>{"WATCHDOG=1"});
    }
}

// The status goes out when it changes, on one line.
TEST(ServiceNotifier, TellsTheStatusWhenItChanges)
{
    NotifySocket socket(false);
    ServiceNotifier notifier;
    notifier.status("playing 2 clips");
    notifier.status("playing 2 clips");
    notifier.status("no clip could be opened,\nretrying");
    notifier.status("playing 2 clips");
    EXPECT_EQ(socket.received(), (std::vector<std::string>{"STATUS=playing 2 clips",
                                                           "STATUS=no clip could be opened, retrying",
                                                           "STATUS=playing 2 clips"}));
}

TEST(ServiceNotifier, PingsFourTimesWithinAShortWatchdogTime)
{
    NotifySocket socket(false);
    ::setenv("WATCHDOG_USEC", "400000", 1);
    ServiceNotifier notifier;
    notifier.alive();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    notifier.alive();
    EXPECT_EQ(socket.received(), (std::vector<std::string>{"WATCHDOG=1", "WATCHDOG=1"}));
}

// Made without NOTIFY_SOCKET (a desktop start), it stays silent for good: a socket named
// afterwards hears nothing.
TEST(ServiceNotifier, SendsNothingWithoutANotifySocket)
{
    ::unsetenv("NOTIFY_SOCKET");
    ServiceNotifier notifier;
    NotifySocket socket(false);
    notifier.ready();
    notifier.alive();
    EXPECT_TRUE(socket.received().empty());
}

// A watchdog meant for another process (WATCHDOG_PID) does not speed up the pings.
TEST(ServiceNotifier, IgnoresAWatchdogMeantForAnotherProcess)
{
    NotifySocket socket(false);
    ::setenv("WATCHDOG_USEC", "400000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid() + 1).c_str(), 1);
    ServiceNotifier notifier;
    ::unsetenv("WATCHDOG_PID");
    notifier.alive();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    notifier.alive();
    EXPECT_EQ(socket.received(), std::vector<std::string>{"WATCHDOG=1"});
}

}  // namespace
