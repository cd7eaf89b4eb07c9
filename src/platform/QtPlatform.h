// The platform services on Qt, Linux and X11.
#pragma once

#include "platform/Platform.h"

class QtPlatform : public Platform {
public:
    std::string moduleFileName() const override;
    ScreenSize primaryScreenSize() const override;
    void setCursorPos(int x, int y) override;
    void showCursor(bool show) override;
    void keepDisplayAwake() override;
    void messageBox(const std::string& caption, const std::string& text) override;
    void exitProcess(int code) override;

private:
    bool cursorHidden_ = false;
    bool displayKeptAwake_ = false;
};
