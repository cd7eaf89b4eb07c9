// SPDX-License-Identifier: GPL-2.0-or-later
// The surface inside the display that shows the frames libmpv renders.
#include "media/mpv/MpvVideoWidget.h"

#include <QBackingStore>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

MpvVideoWidget::MpvVideoWidget(QWidget* parent) : QWidget(parent)
{
    // Double-clicks belong to the display underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Every paint covers the whole area, so Qt need not erase first (erasing would flicker),
    // and the display never paints under it: what is drawn here stays until drawn over.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void MpvVideoWidget::showFrame(const QImage& frame)
{
    mode_ = Mode::Image;
    frame_ = frame;
    update();
}

void MpvVideoWidget::showBlack()
{
    mode_ = Mode::Image;
    frame_ = QImage();
    update();
}

bool MpvVideoWidget::showDirect()
{
    if (!renderer_ || !isVisible() || !backingStoreFits()) return false;
    directWanted_ = true;
    directDrawn_ = false;
    repaint();
    directWanted_ = false;
    if (!directDrawn_) return false;
    mode_ = Mode::Direct;
    // The image is no longer shown; its owner may write into it again.
    frame_ = QImage();
    return true;
}

QSize MpvVideoWidget::pixelSize() const
{
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

QImage* MpvVideoWidget::storeImage() const
{
    // A paint of a window not exposed (a grab before the first map) has no store image either.
    const QWindow* window = this->window()->windowHandle();
    if (!window || !window->isExposed()) return nullptr;
    QBackingStore* store = backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    return image->format() == QImage::Format_RGB32 ? image : nullptr;
}

bool MpvVideoWidget::backingStoreFits() const
{
    // An unexposed window (not mapped yet, or unmapped since) has no store to draw into; a store
    // seen before a resize or a change of scale or screen may be gone. The next paint tells again.
    const QWindow* window = this->window()->windowHandle();
    return storeFits_ && window && window->isExposed() && storeWidgetSize_ == size() &&
           storeRatio_ == devicePixelRatioF();
}

void MpvVideoWidget::noteStore()
{
    const QImage* image = storeImage();
    storeFits_ = image && image->width() == pixelSize().width();
    storeWidgetSize_ = size();
    storeRatio_ = devicePixelRatioF();
}

QImage* MpvVideoWidget::directTarget(QPainter& painter, QRect& area) const
{
    QPaintEngine* engine = painter.paintEngine();
    QImage* image = storeImage();
    if (!engine || !image || engine->paintDevice() != image) return nullptr;  // a grab, say
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale) return nullptr;
    area = transform.mapRect(QRectF(rect())).toAlignedRect();
    if (area.size() != pixelSize() || area.left() != 0 || area.width() != image->width() ||
        !image->rect().contains(area))
        return nullptr;
    return image;
}

const QImage* MpvVideoWidget::heldPicture() const
{
    const QImage* image = storeImage();
    if (!image || image->constBits() != drawnBits_ || image->size() != drawnImageSize_) return nullptr;
    return image;
}

void MpvVideoWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    noteStore();
    if (mode_ == Mode::Direct || directWanted_) {
        QRect area;
        QImage* target = directTarget(painter, area);
        if (!target) {
            if (directWanted_) return;  // the caller draws the frame another way
            // Painting somewhere else (a grab): the picture is in the backing store.
            if (const QImage* held = heldPicture())
                painter.drawImage(QRectF(rect()), *held, QRectF(drawnArea_));
            else
                painter.fillRect(event->rect(), Qt::black);
            return;
        }
        const bool whole = heldPicture() && area == drawnArea_;
        // A paint nobody asked for over a picture still whole (the window was exposed, say)
        // needs nothing: the backing store still holds it.
        if (!directWanted_ && whole) return;
        const std::size_t stride = static_cast<std::size_t>(target->bytesPerLine());
        unsigned char* pixels = target->bits() + static_cast<std::size_t>(area.top()) * stride;
        if (renderer_ && renderer_(pixels, area.size(), stride, directWanted_)) {
            directDrawn_ = directWanted_;
            drawnBits_ = target->constBits();
            drawnImageSize_ = target->size();
            drawnArea_ = area;
            return;
        }
        if (whole || directWanted_) return;  // no frame to draw (a clip loads): keep the last one
        // The picture in the backing store is gone and none can be drawn.
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    if (frame_.isNull()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    if (frame_.size() == pixelSize()) {
        // Copy only the exposed part; the frame is in device pixels.
        const QRect exposed = event->rect();
        const qreal ratio = devicePixelRatioF();
        painter.drawImage(
            QRectF(exposed), frame_,
            QRectF(exposed.x() * ratio, exposed.y() * ratio, exposed.width() * ratio, exposed.height() * ratio));
    } else {
        // Only until the device has rendered at the new size.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(rect(), frame_);
    }
}

void MpvVideoWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    emit resized();
}
