// SPDX-License-Identifier: GPL-2.0-or-later
// The media device on libmpv.
#pragma once

#include "media/ClipProgress.h"
#include "media/LoadOutcome.h"
#include "media/MediaDevice.h"
#include "media/RenderFallback.h"
#include "media/mpv/FrameSink.h"
#include "media/mpv/MpvCore.h"
#include "media/mpv/MpvGlSink.h"
#include "media/mpv/MpvSoftwareSink.h"
#include "media/WakeCounter.h"

#include <QImage>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>


// Plays one clip at a time with libmpv; its frame sink shows the picture in a child widget of
// the display: drawn with OpenGL where the machine has a GPU (MpvGlSink, see RenderChoice),
// otherwise by libmpv's software renderer (MpvSoftwareSink). When OpenGL fails, the rest of the
// run goes on in software with the picture on screen held (RenderFallback says when). Glue only:
// the load's outcome (LoadOutcome), the clip's progress (ClipProgress) and which picture may go
// up (the sink's FrameGate) are decided by those rules. Every method runs on the GUI thread;
// libmpv's own threads only post work to it, and the GUI thread waits on libmpv only within a
// bound (MpvCore).
class MpvMediaDevice : public QObject, public MediaDevice {
    Q_OBJECT
public:
    // openTimeout bounds how long open() waits for a file, so a dying disk cannot hang the show.
    explicit MpvMediaDevice(std::chrono::milliseconds openTimeout = std::chrono::seconds(10));
    ~MpvMediaDevice() override;

    void setDisplay(QWidget* display) override;
    void setFileName(const std::string& path) override { fileName_ = path; }
    void setNextFileName(const std::string& path) override;
    void open() override;
    void cancelOpen() override;
    void setDisplayRect(const TRect& rect) override;
    void play() override;
    Progress progress() override;
    std::int32_t position() override;
    std::int32_t length() override { return progress().length; }
    void close() override;
    // The picture the OpenGL path has on screen (a status folder's picture of the show); null on
    // the software path, whose picture the display's own grab has.
    QImage glPicture();

private:

    void ensureCore();
    // Starts loading the file: frames stay off screen until it is ready. False when libmpv
    // refused the command (rc its error).
    bool beginLoad(const std::string& path, int& rc);
    // Waits for the load to settle, its first picture, or `deadline`. `replacing` when the core
    // had a file before: one stuck ending it is replaced.
    void awaitLoad(std::chrono::steady_clock::time_point deadline, bool replacing);
    // Fails the open when fileName_ cannot be a clip, or when its check is not done by `deadline`;
    // false when the open was cancelled meanwhile.
    bool checkClip(std::chrono::steady_clock::time_point deadline);
    // Lets go of the core without waiting for it; the next open makes a new one.
    void retireCore();
    void drainEvents();
    void handleEvent(const MpvCore::Event& event);

    // A reading of the clip now. Arms the end wake-up when the reading is held only by time.
    Progress readProgress();
    // The clip may have ended: tells the listener when a reading says it has.
    void checkEnd();
    [[noreturn]] void failOpen(const std::string& reason);
    // The OpenGL path failed; RenderFallback says whether the picture goes to software now.
    void gpuFailed(const std::string& why, bool nothingToLose = false);
    // Says why on standard error, once, and goes on in software with the picture held.
    void fallBackToSoftware(const std::string& why);
    // A clip opened on the OpenGL path: the bound for its first picture starts.
    void watchFirstFrame();
    bool checking_ = false;
    bool checkCancelled_ = false;

    const std::chrono::milliseconds openTimeout_;
    std::string fileName_;
    // What the current load has seen of libmpv; the sink's gate reads it.
    LoadOutcome load_;
    bool open_ = false;
    bool hasVideo_ = false;
    // How far the open clip has got, from libmpv's readings.
    ClipProgress clip_;
    // libmpv said something that may mean the clip's end: check once the events are drained.
    bool endSeen_ = false;
    // Wakes the device when a reading held only by time will have ended.
    QTimer endTimer_;

    // The tag of the latest loadFile, whose answer names the load's playlist entry.
    std::uint64_t loadTag_ = 0;
    // A file announced with setNextFileName while nothing was open: loading since then.
    bool prepared_ = false;
    std::string preparedName_;

    // Presentation: the frames of the clip and the widget they are shown in; the sink is the
    // OpenGL one (its renderApi() set) while the picture goes through OpenGL.
    std::unique_ptr<FrameSink> frames_;
    RenderFallback fallback_{false};
    QWidget* display_ = nullptr;
    std::optional<TRect> rect_;
    bool inOpen_ = false;
    QTimer firstFrameWatch_;
    // Made at the first load; declared after the sink, so it goes (with its callbacks) first.
    std::unique_ptr<MpvCore> core_;

    // libmpv's callbacks wake open() here: it waits instead of running a nested event loop.
    WakeCounter wake_;
};
