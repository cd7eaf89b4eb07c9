// SPDX-License-Identifier: GPL-2.0-or-later
// The screen kept awake on a Wayland compositor: an idle inhibitor on the show's own surface.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWindow;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_surface;
struct zwp_idle_inhibit_manager_v1;
struct zwp_idle_inhibitor_v1;

// The idle-inhibit protocol (zwp_idle_inhibit_manager_v1) is the one way a Wayland compositor
// (sway, labwc, Wayfire, cage, KDE) lets a client keep the screen from blanking or locking: an
// inhibitor made for a surface holds for as long as that surface is visible. Qt makes a new
// surface for the window when it is hidden and shown again (and may when the window moves to
// another output), so the inhibitor follows the window's current surface: made again for each
// new one, from the window's own events and a look twice a second.
//
// The compositor's registry is read on a queue of our own, so Qt's event handling is not
// disturbed. Does nothing off Wayland or where the compositor has no such protocol.
class WaylandIdleInhibitor : public QObject {
public:
    explicit WaylandIdleInhibitor(QWindow* window);
    ~WaylandIdleInhibitor() override;
    WaylandIdleInhibitor(const WaylandIdleInhibitor&) = delete;
    WaylandIdleInhibitor& operator=(const WaylandIdleInhibitor&) = delete;

    // Whether the compositor offers idle inhibitors.
    bool available() const { return manager_ != nullptr; }
    // Whether an inhibitor is held on the window's surface now.
    bool holding() const { return inhibitor_ != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void release();

    QPointer<QWindow> window_;
    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    wl_registry* registry_ = nullptr;
    zwp_idle_inhibit_manager_v1* manager_ = nullptr;
    wl_surface* surface_ = nullptr;
    zwp_idle_inhibitor_v1* inhibitor_ = nullptr;
    QTimer look_;
};
