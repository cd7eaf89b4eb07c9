// SPDX-License-Identifier: GPL-2.0-or-later
// One show per output on a Wayland compositor: an abstract Unix socket that the running show
// listens on.
#include "platform/wayland/OutputClaim.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The later show looks for the name to come free this often, this many times (10 s in all).
constexpr int kRetryMs = 50;
constexpr int kRetries = 200;

// The longest abstract name that fits in sockaddr_un after its leading NUL.
constexpr std::size_t kMaxName = sizeof(sockaddr_un::sun_path) - 1;

socklen_t addressOf(const std::string& name, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

std::string OutputClaim::socketName(unsigned uid, const std::string& waylandSocket, const std::string& output)
{
    std::string name = "lumiloop-show/" + std::to_string(uid) + "/" + waylandSocket + "/" + output;
    if (name.size() <= kMaxName) return name;
    // FNV-1a: the same on every build, so two shows of different versions agree on the name.
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "#%016llx", static_cast<unsigned long long>(hash));
    return name.substr(0, kMaxName - std::strlen(tail)) + tail;
}

OutputClaim::OutputClaim(std::string name, std::function<void()> replaced)
    : name_(std::move(name)), replaced_(std::move(replaced))
{
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (tryBind() || --retriesLeft_ <= 0) {
            retry_.stop();
            if (knock_ >= 0) ::close(knock_);
            knock_ = -1;
        }
    });
}

OutputClaim::~OutputClaim()
{
    notifier_.reset();
    if (listener_ >= 0) ::close(listener_);
    if (knock_ >= 0) ::close(knock_);
}

void OutputClaim::claim()
{
    if (owned() || retry_.isActive()) return;
    if (tryBind()) return;
    knock();
    retriesLeft_ = kRetries;
    retry_.start();
}

bool OutputClaim::tryBind()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_un address;
    const socklen_t length = addressOf(name_, address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return false;
    }
    listener_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { accept(); });
    return true;
}

// Tells the holder of the name that a later show wants the output. The connection stays open
// until the name is ours: the holder sees it whenever it next reads its socket.
void OutputClaim::knock()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_un address;
    const socklen_t length = addressOf(name_, address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno != EINPROGRESS &&
        errno != EAGAIN) {
        ::close(fd);
        return;
    }
    knock_ = fd;
}

void OutputClaim::accept()
{
    if (listener_ < 0) return;
    bool replaced = false;
    for (;;) {
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) break;
        // Only a show of the same user may take the output over; anyone else is ignored.
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid())
            replaced = true;
        ::close(peer);
    }
    if (!replaced) return;
    notifier_.reset();
    ::close(listener_);
    listener_ = -1;
    if (replaced_) replaced_();
}
