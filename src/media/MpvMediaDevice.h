// The media device on libmpv.
#pragma once

#include "media/MediaDevice.h"

#include <QObject>

class MpvMediaDevice : public QObject, public MediaDevice {
    Q_OBJECT
public:
    MpvMediaDevice();
    ~MpvMediaDevice() override;

    void setDisplay(QWidget* display) override;
    void setFileName(const std::string& path) override;
    void open() override;
    void setDisplayRect(const TRect& rect) override;
    void play() override;
    std::int32_t position() override;
    std::int32_t length() override;
    void close() override;
};
