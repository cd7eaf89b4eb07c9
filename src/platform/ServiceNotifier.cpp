// Tells a service manager (systemd) how the show is doing, through its notification socket.
#include "platform/ServiceNotifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

ServiceNotifier::ServiceNotifier()
{
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (!socketName) return;
    std::string address = socketName;
    // A path, or "@name" for a socket in the abstract namespace; anything else is not ours.
    if (address.size() < 2 || (address[0] != '/' && address[0] != '@')) return;
    if (address.size() > sizeof(sockaddr_un::sun_path)) return;
    if (address[0] == '@') address[0] = '\0';

    // The watchdog's time, when the manager runs one: ping at least four times within it.
    if (const char* usec = std::getenv("WATCHDOG_USEC")) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(usec, &end, 10);
        if (end != usec && *end == '\0' && value > 0)
            pingEvery_ = std::min<std::chrono::steady_clock::duration>(pingEvery_, std::chrono::microseconds(value / 4));
    }
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ >= 0) address_ = address;
}

ServiceNotifier::~ServiceNotifier()
{
    if (fd_ >= 0) ::close(fd_);
}

bool ServiceNotifier::send(const char* message)
{
    if (fd_ < 0) return false;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, address_.data(), address_.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    return ::sendto(fd_, message, std::strlen(message), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                    length) >= 0;
}

void ServiceNotifier::ready()
{
    if (readySent_ || fd_ < 0) return;
    readySent_ = send("READY=1");
    lastPing_ = std::chrono::steady_clock::now();
}

void ServiceNotifier::alive()
{
    if (fd_ < 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (lastPing_ != std::chrono::steady_clock::time_point{} && now - lastPing_ < pingEvery_) return;
    if (send("WATCHDOG=1")) lastPing_ = now;
}

void ServiceNotifier::status(const std::string& text)
{
    if (fd_ < 0 || text == status_) return;
    // One line: the protocol separates its assignments with line breaks.
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (send(("STATUS=" + line).c_str())) status_ = text;
}
