// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager's side of its notification protocol: a datagram socket the tests name in
// NOTIFY_SOCKET and read what the program told it, as systemd would.
#pragma once

#include <string>
#include <vector>

class NotifySocket {
public:
    // Bound at the path `name`, or in the abstract namespace when it starts with '@'.
    explicit NotifySocket(std::string name);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // What NOTIFY_SOCKET names.
    const std::string& name() const { return name_; }
    // Empty once bound, or why the socket could not be made.
    const std::string& error() const { return error_; }
    // Every message that arrived since the last call, without waiting for more.
    std::vector<std::string> received();

private:
    std::string name_;
    std::string error_;
    int fd_ = -1;
};
