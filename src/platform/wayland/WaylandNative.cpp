// SPDX-License-Identifier: GPL-2.0-or-later
// The Wayland objects behind Qt's windows, where the show is a Wayland client.
#include "platform/wayland/WaylandNative.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

namespace WaylandNative {

// Looks up the raw Wayland handles in Qt's platform plugin by resource name, with active() asked
// first so that no other plugin is queried for them.
bool active()
{
    // A prefix match, so that "wayland-egl" counts as well as "wayland".
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

wl_display* display()
{
    if (!active()) return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
}

wl_surface* surface(QWindow* window)
{
    // handle() is null until Qt has created the platform window.
    if (!active() || !window || !window->handle()) return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window)) : nullptr;
}

}  // namespace WaylandNative
