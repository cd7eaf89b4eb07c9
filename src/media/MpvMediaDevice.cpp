// The media device on libmpv.
#include "media/MpvMediaDevice.h"

MpvMediaDevice::MpvMediaDevice() = default;
MpvMediaDevice::~MpvMediaDevice() = default;
void MpvMediaDevice::setDisplay(QWidget*) {}
void MpvMediaDevice::setFileName(const std::string&) {}
void MpvMediaDevice::open() { throw MediaError("not implemented"); }
void MpvMediaDevice::setDisplayRect(const TRect&) {}
void MpvMediaDevice::play() {}
std::int32_t MpvMediaDevice::position() { return 0; }
std::int32_t MpvMediaDevice::length() { throw MediaError("not implemented"); }
void MpvMediaDevice::close() {}
