// SPDX-License-Identifier: GPL-2.0-or-later
// SIGHUP as a request to read the clip list again, delivered to the event loop.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

// The service manager's reload (ExecReload sends SIGHUP) becomes a call of `reload` on the GUI
// thread: the signal handler only writes a byte into a pipe the event loop watches. One object
// at a time; without it SIGHUP keeps its default action.
class ReloadSignal : public QObject {
public:
    explicit ReloadSignal(std::function<void()> reload);
    ~ReloadSignal() override;
    ReloadSignal(const ReloadSignal&) = delete;
    ReloadSignal& operator=(const ReloadSignal&) = delete;

private:
    void readPipe();

    std::function<void()> reload_;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};
