// SPDX-License-Identifier: GPL-2.0-or-later
// Presentation of libmpv's frames: software rendering into the window's backing store, or into
// buffers that feed the widget.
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
#include <cstddef>

struct mpv_handle;
struct mpv_render_context;
class MpvVideoWidget;

// Renders each frame libmpv has ready straight into the display window's backing store through a
// child widget of the display, or, where that cannot take it, into a buffer handed to the widget.
// While a clip loads its frames go to a buffer that is not shown, so the previous clip's last
// picture holds until the new clip's first one is there.
// Which picture may go up is the FrameGate's to say, from the load the device runs.
// Runs on the GUI thread only; the device owns the libmpv handle and the render context.
class MpvFrameSink : public QObject {
public:
    explicit MpvFrameSink(const LoadOutcome& load);
    ~MpvFrameSink() override;
    MpvFrameSink(const MpvFrameSink&) = delete;
    MpvFrameSink& operator=(const MpvFrameSink&) = delete;

    // Creates the widget inside this display (none for nullptr).
    virtual void setDisplay(QWidget* display);
    // Places the widget over this rectangle of the display.
    virtual void setRect(const TRect& rect);

    // The render context frames come from; detach() before it is freed.
    void attach(mpv_handle* mpv, mpv_render_context* render);
    void detach();

    // A new clip loads: show nothing new until it is ready.
    void beginLoad();
    // Covers the display with the widget, unless a rectangle was set.
    virtual void fitToDisplay();
    // Whether a frame of the new clip has been rendered while it loaded.
    bool firstFrameRendered() const { return gate_.firstFrameRendered(); }
    // Whether the open clip's pictures are on screen (its first one has come).
    bool firstFrameShown() const { return gate_.publishing(); }
    // When the open clip's latest new frame went to the screen.
    std::chrono::steady_clock::time_point lastFrameAt() const { return lastFrameAt_; }
    // Milliseconds until a frame held back for its display time goes to the screen; -1 for none.
    int heldFrameDueMs() const { return renderTimer_.isActive() ? renderTimer_.remainingTime() : -1; }
    // The screen as the clip's end rule sees it, in milliseconds of the steady clock.
    PictureState pictureState() const;
    // After a successful load: show the rendered first frame, black, or the first frame to come.
    virtual void showFirstFrame();
    virtual void showBlack();
    void awaitFirstFrame();
    // Shows this picture until the open clip's first frame: the picture another sink showed.
    void holdPicture(const QImage& picture);
    // The picture on screen now, for a sink that takes over; null when it cannot be had.
    virtual QImage heldPicture() { return {}; }

    // libmpv has a frame: render it, now or (mayDelay) at its display time.
    void serviceRender(bool mayDelay);
    // Renders a frame held back for its display time at once.
    void flushHeldFrame();

protected:
    // Renders the frame libmpv has ready, and shows it when the gate says so.
    virtual void renderNow();
    // Whether the frame libmpv has ready is a new one, not a redraw of the current one; counts
    // it as shown when it is the open clip's.
    bool takeNextFrameInfo();

    mpv_handle* mpv_ = nullptr;
    mpv_render_context* render_ = nullptr;
    QPointer<QWidget> display_;
    bool rectSet_ = false;
    FrameGate gate_;
    QTimer renderTimer_;
    std::chrono::steady_clock::time_point lastFrameAt_;

private:
    // An image whose pixels live in a 64-byte aligned block that libmpv writes into.
    struct FrameBuffer {
        QImage image;
        unsigned char* pixels = nullptr;
        std::size_t stride = 0;
    };

    // Renders the frame into the widget's backing store; a redraw of the current one unless wanted.
    bool renderInto(unsigned char* pixels, const QSize& size, std::size_t stride, bool wanted);
    void publishBackBuffer();
    // A buffer of this size the widget does not hold, made the back buffer.
    bool ensureBackBuffer(const QSize& size);

    QPointer<MpvVideoWidget> widget_;
    // Frames not rendered into the backing store: rendered into the back buffer, shown once
    // they belong to the open clip. The second buffer is made only when the widget holds the first.
    FrameBuffer buffers_[2];
    int back_ = 0;
};
