// The surface inside the display that shows the frames libmpv renders.
#include "media/MpvVideoWidget.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

MpvVideoWidget::MpvVideoWidget(QWidget* parent) : QWidget(parent)
{
    // Double-clicks belong to the display underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Every paint covers the whole area, so Qt need not erase first (erasing would flicker).
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void MpvVideoWidget::showFrame(const QImage& frame)
{
    frame_ = frame;
    update();
}

void MpvVideoWidget::showBlack()
{
    frame_ = QImage();
    update();
}

QSize MpvVideoWidget::pixelSize() const
{
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

void MpvVideoWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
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
