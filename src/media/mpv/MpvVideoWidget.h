// SPDX-License-Identifier: GPL-2.0-or-later
// The surface inside the display that shows the frames libmpv renders.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstddef>
#include <functional>

// Paints the latest frame over its whole area, or black when there is none. A frame comes
// either as an image the widget copies onto the window, or, when the window's backing store
// is an image of the right kind, rendered by the renderer straight into that backing store:
// one copy less per frame between the decoder and the screen.
// Mouse events pass through to the display underneath; the cursor is the display's.
class MpvVideoWidget : public QWidget {
    Q_OBJECT
public:
    // Renders a frame of `size` pixels into `pixels` (rows `stride` bytes apart); `wanted` is
    // true when a new frame was asked for, false for a redraw of the current one. Returns
    // whether it drew.
    using Renderer = std::function<bool(unsigned char* pixels, const QSize& size, std::size_t stride, bool wanted)>;

    explicit MpvVideoWidget(QWidget* parent = nullptr);

    void setRenderer(Renderer renderer) { renderer_ = std::move(renderer); }
    // Shows this frame from now on. The image is shared, not copied: its owner must not
    // write into it while the widget still holds it.
    void showFrame(const QImage& frame);
    // Shows black until the next frame.
    void showBlack();
    // Has the renderer draw the next frame straight into the backing store and puts it on
    // screen now. False when the backing store cannot take it; nothing was drawn then.
    bool showDirect();
    // Size a frame should have to cover the widget pixel for pixel.
    QSize pixelSize() const;

signals:
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where the widget lies in the image the painter draws on, when the renderer may write
    // there: a 32-bit opaque image whose rows the widget spans from edge to edge (the
    // renderer may write a row's padding, which would otherwise be other widgets' pixels).
    QImage* directTarget(QPainter& painter, QRect& area) const;
    // The window's backing store when it is an image the renderer can write. Only valid inside
    // a paint event: Qt makes the store's image at its first paint after the window is exposed,
    // and asking for its device before that crashes Qt when the screen is scaled.
    QImage* storeImage() const;
    // Outside a paint: whether the last paint found a backing store the renderer can write, and
    // nothing has changed since that would make it another (exposure, size, scale).
    bool backingStoreFits() const;
    // Records, inside a paint, what the backing store is like for backingStoreFits().
    void noteStore();
    // The backing store while it still holds the last frame drawn into it (at drawnArea_).
    const QImage* heldPicture() const;

    enum class Mode { Image, Direct };
    Mode mode_ = Mode::Image;
    QImage frame_;
    Renderer renderer_;
    bool directWanted_ = false;
    bool directDrawn_ = false;
    // The backing store and area of the last frame drawn straight into it: while they are
    // the same, the picture there is still whole (nothing else paints over this widget).
    const uchar* drawnBits_ = nullptr;
    QSize drawnImageSize_;
    QRect drawnArea_;
    // What the last paint found: a writable store of this width, at this widget size and scale.
    bool storeFits_ = false;
    QSize storeWidgetSize_;
    qreal storeRatio_ = 0;
};
