// SPDX-License-Identifier: GPL-2.0-or-later
// One show per output on a Wayland compositor: an abstract Unix socket that the running show
// listens on.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

// The show of an output listens on an abstract socket named after the user, the compositor's
// socket and the output ("lumiloop-show/<uid>/<wayland socket path>/<output>"), which lives in
// no folder and vanishes with the process: nothing is written. A later show that finds the name
// taken connects to it; the earlier show, once it has seen that the caller is the same user,
// gives up the name and is told through `replaced`, and the later show takes the name as soon
// as it is free. The last show started wins, as on X11.
class OutputClaim : public QObject {
public:
    // The name for this display and output, without the leading NUL; long names end in a hash.
    static std::string socketName(unsigned uid, const std::string& waylandSocket, const std::string& output);

    OutputClaim(std::string name, std::function<void()> replaced);
    ~OutputClaim() override;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;

    // Takes the name, or asks its holder to leave and takes it once free (without blocking; a
    // holder that never lets go is given up on after a while, and the show plays on anyway).
    void claim();
    bool owned() const { return listener_ >= 0; }

private:
    bool tryBind();
    void knock();
    void accept();

    std::string name_;
    std::function<void()> replaced_;
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retry_;
    int retriesLeft_ = 0;
    int knock_ = -1;
};
