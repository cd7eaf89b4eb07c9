// The surface inside the display that shows the frames libmpv renders.
#include "media/MpvVideoWidget.h"

MpvVideoWidget::MpvVideoWidget(QWidget* parent) : QWidget(parent) {}
