// SPDX-License-Identifier: GPL-2.0-or-later
// A look at the Wayland compositor WAYLAND_DISPLAY names, before the toolkit starts.
#pragma once

#include "platform/session/SessionPolicy.h"

#include <chrono>

// Connects, reads the compositor's registry once and disconnects. A compositor that accepts the
// connection but does not answer within `wait` counts as not reached: the start never waits
// longer than that.
WaylandOffer probeWaylandDisplay(std::chrono::milliseconds wait);
