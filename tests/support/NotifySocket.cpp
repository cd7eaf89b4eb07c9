// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager's side of its notification protocol, for the tests.
#include "support/NotifySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

// Binds a non-blocking datagram socket under the given name and drains it on request. The
// constructor doesn't throw: a failed step leaves its reason in error_, which the destructor reads
// to remove only a path this object bound.
NotifySocket::NotifySocket(std::string name) : name_(std::move(name))
{
    const bool abstract = !name_.empty() && name_[0] == '@';
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict bound leaves room for a path's closing zero byte.
    if (name_.empty() || name_.size() >= sizeof address.sun_path) {
        error_ = "unusable socket name: " + name_;
        return;
    }
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return;
    }
    if (!abstract) ::unlink(name_.c_str());
    std::memcpy(address.sun_path, name_.data(), name_.size());
    if (abstract) address.sun_path[0] = '\0';
    // In the abstract namespace every counted byte belongs to the name, so "@abc" must give the
    // offset plus 4, without the padding zeros.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        error_ = "bind " + name_ + ": " + std::strerror(errno);
}

NotifySocket::~NotifySocket()
{
    if (fd_ >= 0) ::close(fd_);
    if (error_.empty() && !name_.empty() && name_[0] != '@') ::unlink(name_.c_str());
}

std::vector<std::string> NotifySocket::received()
{
    std::vector<std::string> messages;
    if (fd_ < 0) return messages;
    char buffer[4096];
    // An empty datagram returns 0 and is kept as an empty message; only a negative result ends the
    // loop.
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;)
        messages.emplace_back(buffer, static_cast<std::size_t>(n));
    return messages;
}
