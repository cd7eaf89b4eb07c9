// SPDX-License-Identifier: GPL-2.0-or-later
// Presentation of libmpv's frames by its software renderer: into the window's backing store, or
// into buffers that feed the widget.
#pragma once

#include "media/mpv/FrameSink.h"

#include <QImage>
#include <QPointer>

#include <cstddef>

class MpvVideoWidget;

// Renders each frame libmpv has ready straight into the display window's backing store through a
// child widget of the display, or, where that cannot take it, into a buffer handed to the widget.
// While a clip loads its frames go to a buffer that is not shown.
class MpvSoftwareSink final : public FrameSink {
public:
    explicit MpvSoftwareSink(const LoadOutcome& load);
    ~MpvSoftwareSink() override;

    void setDisplay(QWidget* display) override;
    void setRect(const TRect& rect) override;
    void fitToDisplay() override;
    void showFirstFrame() override;
    void showBlack() override;
    // Shows this picture until the open clip's first frame: the picture another sink showed.
    void holdPicture(const QImage& picture);

private:
    void renderNow() override;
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
