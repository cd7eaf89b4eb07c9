// SPDX-License-Identifier: GPL-2.0-or-later
// The Wayland objects behind Qt's windows, where the show is a Wayland client.
#pragma once

class QWindow;
struct wl_display;
struct wl_surface;

namespace WaylandNative {

// Whether Qt runs on its Wayland platform.
bool active();
// Qt's connection to the compositor; null on any other platform.
wl_display* display();
// The surface that shows `window` now; null while it has none (hidden, not yet shown) or off
// Wayland. Qt replaces it when the window is hidden and shown again.
wl_surface* surface(QWindow* window);

}  // namespace WaylandNative
