// SPDX-License-Identifier: GPL-2.0-or-later
// What lies above a window on an X11 screen.
#pragma once

#include <cstdint>

struct xcb_connection_t;

// True when a viewable window that is stacked above `window`'s top-level window (its frame under
// a window manager) overlaps it: the window has been put below another one. Windows that vanish
// meanwhile count as not there.
bool x11WindowCovered(xcb_connection_t* connection, std::uint32_t window);
