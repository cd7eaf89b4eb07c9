// SPDX-License-Identifier: GPL-2.0-or-later
// A look at the Wayland compositor WAYLAND_DISPLAY names, before the toolkit starts.
#include "platform/wayland/WaylandProbe.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

namespace {

// Asks the compositor what it offers and condenses the answer into a WaylandOffer. global() ticks
// off interfaces in a Listing on the caller's stack as they are announced, and syncDone() marks
// the list complete. probeWaylandDisplay() drives both callbacks from its own read loop with a
// deadline, because a plain roundtrip would block for as long as the compositor stays silent.
struct Listing {
    WaylandOffer offer;
    bool compositor = false;
    bool shm = false;
    bool xdgShell = false;
    bool done = false;
};

void global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    auto* listing = static_cast<Listing*>(data);
    if (std::strcmp(interface, "wl_compositor") == 0) listing->compositor = true;
    if (std::strcmp(interface, "wl_shm") == 0) listing->shm = true;
    if (std::strcmp(interface, "xdg_wm_base") == 0) listing->xdgShell = true;
    if (std::strcmp(interface, "zwp_idle_inhibit_manager_v1") == 0) listing->offer.idleInhibit = true;
}

void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {global, globalRemove};

void syncDone(void* data, wl_callback*, uint32_t)
{
    static_cast<Listing*>(data)->done = true;
}

const wl_callback_listener kSyncListener = {syncDone};

}  // namespace

WaylandOffer probeWaylandDisplay(std::chrono::milliseconds wait)
{
    Listing listing;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return listing.offer;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &listing);
    // The answer to the sync comes after every global the registry announces.
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &kSyncListener, &listing);

    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool failed = false;
    while (!listing.done && !failed) {
        // Reading can't be prepared while events are still queued, so those are dispatched first.
        // After a 0 here, each way on must either read or cancel the read.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) failed = true;
            if (failed || listing.done) break;
        }
        if (failed || listing.done) {
            break;
        }
        // EAGAIN only means the socket's buffer is full; what is left is flushed on the next turn.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            failed = true;
            break;
        }
        // Worked out afresh each turn, so partial answers and signals don't extend the wait: with
        // 500 ms allowed and 200 ms gone, poll() gets 300.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR) continue;
            failed = true;
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) failed = true;
    }
    // Proxies are destroyed while their connection still exists.
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    // An incomplete list is dropped whole: an idleInhibit seen before the deadline passed is not
    // reported.
    if (!listing.done) return WaylandOffer{};
    listing.offer.reached = true;
    listing.offer.shell = listing.compositor && listing.shm && listing.xdgShell;
    return listing.offer;
}
