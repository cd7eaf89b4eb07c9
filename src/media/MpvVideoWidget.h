// The surface inside the display that shows the frames libmpv renders.
#pragma once

#include <QWidget>

class MpvVideoWidget : public QWidget {
    Q_OBJECT
public:
    explicit MpvVideoWidget(QWidget* parent = nullptr);
};
