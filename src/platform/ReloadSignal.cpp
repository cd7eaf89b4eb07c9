// SPDX-License-Identifier: GPL-2.0-or-later
// SIGHUP as a request to read the clip list again, delivered to the event loop.
#include "platform/ReloadSignal.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t writeEnd = -1;

void onHangup(int)
{
    const int saved = errno;
    const char byte = 1;
    if (writeEnd >= 0) [[maybe_unused]] const auto written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

ReloadSignal::ReloadSignal(std::function<void()> reload) : reload_(std::move(reload))
{
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readPipe(); });
    writeEnd = fds_[1];
    struct sigaction action {};
    action.sa_handler = onHangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
}

ReloadSignal::~ReloadSignal()
{
    // Back to the default, which ends the program, before the pipe goes.
    std::signal(SIGHUP, SIG_DFL);
    writeEnd = -1;
    notifier_.reset();
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void ReloadSignal::readPipe()
{
    char buffer[64];
    bool any = false;
    while (::read(fds_[0], buffer, sizeof buffer) > 0) any = true;
    if (any && reload_) reload_();
}
