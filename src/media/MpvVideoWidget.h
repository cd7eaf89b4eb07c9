// The surface inside the display that shows the frames libmpv renders.
#pragma once

#include <QImage>
#include <QWidget>

// Paints the latest published frame over its whole area, or black when there is none.
// Mouse events pass through to the display underneath; the cursor is the display's.
class MpvVideoWidget : public QWidget {
    Q_OBJECT
public:
    explicit MpvVideoWidget(QWidget* parent = nullptr);

    // Shows this frame from now on. The image is shared, not copied: its owner must not
    // write into it while the widget still holds it.
    void showFrame(const QImage& frame);
    // Shows black until the next frame.
    void showBlack();
    // Size a frame should have to cover the widget pixel for pixel.
    QSize pixelSize() const;

signals:
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage frame_;
};
