// SPDX-License-Identifier: GPL-2.0-or-later
// The screen kept awake on a Wayland compositor: an idle inhibitor on the show's own surface.
#include "platform/wayland/WaylandIdleInhibitor.h"

#include "platform/wayland/WaylandNative.h"

#include <QEvent>
#include <QScreen>
#include <QWindow>
#include <cstring>

#include <wayland-client.h>
#include "idle-inhibit-unstable-v1-client-protocol.h"

namespace {

// Keeps one idle inhibitor on whichever surface the window has at the moment. The constructor
// binds the compositor's manager over a private event queue; after that, window events, screen and
// visibility changes and a timer all lead to follow(), which compares the current surface with the
// remembered one and makes a new inhibitor when they differ. release() clears the inhibitor and
// the remembered surface together, so the next follow() starts from nothing.
constexpr int kLookMs = 500;

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto** manager = static_cast<zwp_idle_inhibit_manager_v1**>(data);
    // Once a manager is bound, a further announcement is ignored; binding again would overwrite
    // the pointer and leak the first proxy.
    if (*manager || std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) != 0) return;
    *manager = static_cast<zwp_idle_inhibit_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
}

void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {global, globalRemove};

}  // namespace

WaylandIdleInhibitor::WaylandIdleInhibitor(QWindow* window) : window_(window), display_(WaylandNative::display())
{
    if (!display_ || !window) return;
    queue_ = wl_display_create_queue(display_);
    // The registry inherits its queue from the wrapper, so it is on queue_ from birth. Moving it
    // there after creation would leave a gap in which its first events could land on Qt's default
    // queue.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
    registry_ = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry_, &kRegistryListener, &manager_);
    // Qt's connection is up and answering (it has just shown a window on it).
    wl_display_roundtrip_queue(display_, queue_);
    if (!manager_) return;

    window->installEventFilter(this);
    connect(window, &QWindow::screenChanged, this, [this] { follow(); });
    connect(window, &QWindow::visibleChanged, this, [this] { follow(); });
    look_.setInterval(kLookMs);
    connect(&look_, &QTimer::timeout, this, [this] { follow(); });
    look_.start();
    follow();
}

WaylandIdleInhibitor::~WaylandIdleInhibitor()
{
    // Every proxy goes before the queue it belongs to. The flush sends the destroy requests now,
    // since the connection is Qt's and stays open.
    release();
    if (manager_) zwp_idle_inhibit_manager_v1_destroy(manager_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_flush(display_);
    if (queue_) wl_event_queue_destroy(queue_);
}

bool WaylandIdleInhibitor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::PlatformSurface:
        // Before Qt destroys the surface: the inhibitor goes first.
        release();
        // Deferred until this event has been handled. PlatformSurface also arrives when a surface
        // has just been created, and then follow() puts the inhibitor back.
        QTimer::singleShot(0, this, [this] { follow(); });
        break;
    case QEvent::Show:
    case QEvent::Expose:
        QTimer::singleShot(0, this, [this] { follow(); });
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void WaylandIdleInhibitor::follow()
{
    wl_surface* surface = window_ && window_->isVisible() ? WaylandNative::surface(window_) : nullptr;
    // Nothing changes while the same surface holds its inhibitor, or while there was no surface
    // and still is none. The same surface without an inhibitor falls through and is tried again.
    if (surface == surface_ && (inhibitor_ || !surface)) return;
    release();
    if (!surface || !manager_) return;
    surface_ = surface;
    inhibitor_ = zwp_idle_inhibit_manager_v1_create_inhibitor(manager_, surface);
    wl_display_flush(display_);
}

void WaylandIdleInhibitor::release()
{
    if (inhibitor_) {
        zwp_idle_inhibitor_v1_destroy(inhibitor_);
        wl_display_flush(display_);
    }
    inhibitor_ = nullptr;
    surface_ = nullptr;
}
