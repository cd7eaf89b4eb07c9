// SPDX-License-Identifier: GPL-2.0-or-later
// One show per screen: an X11 manager selection that the running show owns.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// The show of a screen owns the selection "_LUMILOOP_SHOW_S<screen>" on its display, the way a
// window manager owns "WM_S<screen>". A show that claims it while another owns it takes it over:
// the X server sends the earlier owner a SelectionClear, and that owner is told through
// `replaced` and ends. The last show started wins, so a show started by hand and one started by
// the service (or an autostart entry) never fight over the screen.
//
// A connection of its own (not the toolkit's), so the claim needs nothing of Qt's X11 internals:
// its events are read when its socket becomes readable. Does nothing without an X11 display.
class ScreenClaim : public QObject {
public:
    explicit ScreenClaim(std::function<void()> replaced);
    ~ScreenClaim() override;
    ScreenClaim(const ScreenClaim&) = delete;
    ScreenClaim& operator=(const ScreenClaim&) = delete;

    // Takes the selection for the default screen of DISPLAY; true once this show owns it. A
    // second call does nothing.
    bool claim();

private:
    void readEvents();

    std::function<void()> replaced_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
    std::uint32_t selection_ = 0;
    bool owned_ = false;
    bool tried_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};
