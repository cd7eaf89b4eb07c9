// SPDX-License-Identifier: GPL-2.0-or-later
// A show's status folder under the package's service: status.json (what the screen plays, its
// failures), screen.jpg (a small picture of the show's own window) and play.log (each clip that
// came on screen), written as StatusSchedule allows, for an office that collects many screens.
#pragma once

#include "fleet/FailureBook.h"
#include "fleet/PlayLog.h"
#include "fleet/ShowObserver.h"
#include "fleet/StatusSchedule.h"
#include "fleet/StatusWriter.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;
class QWidget;

class StatusFolder : public QObject, public ShowObserver {
public:
    struct Options {
        std::string folder;      // the status folder itself
        std::string showFolder;  // the folder the show plays, ending in "/"
        std::string host;
        std::string version;
        std::int64_t minuteMs = 60'000;
        // Milliseconds since the epoch: the times written, and the schedule's clock.
        std::function<std::int64_t()> clock;
        // Whether a timer calls tick(); tests call it themselves.
        bool timer = true;
        // The frame on screen where a grab of the window does not hold it (the OpenGL path draws
        // into a window of its own); a null image to grab the window.
        std::function<QImage()> frame;
    };

    // The status folder of the show playing `showFolder` in `window`, when the package's service
    // asks for one (LUMILOOP_STATUS=on; "off", or a start by hand, writes nothing): under
    // $XDG_STATE_HOME/lumiloop/ (~/.local/state/lumiloop/), named by statusFolderName. Nothing
    // when not asked for, or when no such place can be named (no HOME).
    static std::unique_ptr<StatusFolder> forService(const std::string& showFolder, QWidget* window,
                                                    std::function<QImage()> frame = {});

    StatusFolder(Options options, QWidget* window);
    // The play log's last entries are appended.
    ~StatusFolder() override;
    StatusFolder(const StatusFolder&) = delete;
    StatusFolder& operator=(const StatusFolder&) = delete;

    void listRead(const std::vector<std::string>& clips, bool reload) override;
    void clipStarted(const std::string& path) override;
    void clipFailed(const std::string& path, const std::string& reason) override;

    // Writes what the schedule says is due now.
    void tick();
    // Appends the play log's pending entries at once (the show ends).
    void flushPlayLog();
    // Waits until what was written so far is on the disk, at most `limit`; whether it is.
    bool drain(std::chrono::milliseconds limit) { return writer_.drain(limit); }

    const std::string& folder() const { return options_.folder; }

    // The service manager's stop (SIGTERM) first appends the play log's last entries, then ends
    // the program by the same signal, as it would have ended without this. A GUI thread that does
    // not get to it within a few seconds is ended by SIGALRM. Only the service's player asks.
    void flushOnTerminate();

private:
    std::int64_t now() const;
    std::string relative(const std::string& path) const;
    void writeStatus(std::int64_t nowMs);
    void writePicture(std::int64_t nowMs);
    void appendPlayLog();

    Options options_;
    QPointer<QWidget> window_;
    QTimer* timer_ = nullptr;
    StatusWriter writer_;
    StatusSchedule schedule_;
    FailureBook failures_;
    PlayLog playLog_;
    std::int64_t runningSinceMs_ = 0;
    std::size_t clips_ = 0;
    std::optional<std::int64_t> lastReloadMs_;
    std::string onScreen_;  // relative to the show folder; empty before the first clip
    std::int64_t onScreenSinceMs_ = 0;
    std::string pictureClip_;
    std::optional<std::int64_t> pictureTakenMs_;
    int terminatePipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> terminateNotifier_;
};
