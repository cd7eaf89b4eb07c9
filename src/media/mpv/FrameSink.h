// SPDX-License-Identifier: GPL-2.0-or-later
// Where libmpv's frames go to the screen: what the device needs of a picture sink, and the frame
// timing every sink shares. The sinks themselves are siblings, each drawing its own way:
// MpvSoftwareSink (libmpv's software renderer into the window's backing store) and MpvGlSink
// (libmpv's OpenGL renderer into a window of its own).
#pragma once

#include "media/ClipProgress.h"
#include "media/FrameGate.h"
#include "media/LoadOutcome.h"
#include "media/MediaDevice.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

struct mpv_handle;
struct mpv_render_context;
class MpvRenderApi;
class QWidget;

// While a clip loads its frames go nowhere visible, so the previous clip's last picture holds
// until the new clip's first one is there; which picture may go up is the FrameGate's to say,
// from the load the device runs. Each frame is shown at its display time rather than blocking the
// GUI thread inside libmpv's render call until then. Runs on the GUI thread only; the device owns
// the libmpv handle and the render context.
class FrameSink : public QObject {
public:
    explicit FrameSink(const LoadOutcome& load);
    ~FrameSink() override = default;
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;

    // Creates the sink's widget inside this display (none for nullptr).
    virtual void setDisplay(QWidget* display) = 0;
    // Places the widget over this rectangle of the display.
    virtual void setRect(const TRect& rect) = 0;
    // Covers the display with the widget, unless a rectangle was set.
    virtual void fitToDisplay() = 0;
    // The render context the cores this sink draws from must have: null for libmpv's software
    // renderer.
    virtual MpvRenderApi* renderApi() { return nullptr; }

    // The render context frames come from; detach() before it is freed.
    void attach(mpv_handle* mpv, mpv_render_context* render);
    void detach();

    // A new clip loads: show nothing new until it is ready.
    void beginLoad();
    // Whether a frame of the new clip has been rendered while it loaded.
    bool firstFrameRendered() const { return gate_.firstFrameRendered(); }
    // Whether the open clip's pictures are on screen (its first one has come).
    bool firstFrameShown() const { return gate_.publishing(); }
    // The screen as the clip's end rule sees it, in milliseconds of the steady clock.
    PictureState pictureState() const;
    // After a successful load: show the rendered first frame, black, or the first frame to come.
    virtual void showFirstFrame() = 0;
    virtual void showBlack() = 0;
    void awaitFirstFrame() { gate_.awaitFirstFrame(); }
    // The picture on screen now, for a sink that takes over; null when it cannot be had.
    virtual QImage heldPicture() { return {}; }

    // libmpv has a frame: render it, now or (mayDelay) at its display time.
    void serviceRender(bool mayDelay);
    // Renders a frame held back for its display time at once.
    void flushHeldFrame();

protected:
    // Renders the frame libmpv has ready, and shows it when the gate says so.
    virtual void renderNow() = 0;
    // Whether the frame libmpv has ready is a new one, not a redraw of the current one; counts
    // it as shown when it is the open clip's.
    bool takeNextFrameInfo();

    mpv_handle* mpv_ = nullptr;
    mpv_render_context* render_ = nullptr;
    QPointer<QWidget> display_;
    bool rectSet_ = false;
    FrameGate gate_;
    // A frame held back until its display time.
    QTimer renderTimer_;

private:
    // When the open clip's latest new frame went to the screen.
    std::chrono::steady_clock::time_point lastFrameAt_;
};
