// SPDX-License-Identifier: GPL-2.0-or-later
// A pointer for a wlroots compositor without input devices (sway or cage headless), through the
// virtual-pointer protocol: moves to a point of the output and clicks the left button there as
// often as asked, a double-click's interval apart, then stays for a while (the compositor draws a
// pointer only while a pointer device exists).
//
// Usage: virtual_pointer X Y WIDTH HEIGHT CLICKS HOLD_MS
//   X, Y: the point, of an output WIDTH x HEIGHT; CLICKS: 0 only moves, 2 double-clicks.
// Exit code 0 when every request went out, 1 when the compositor has no such protocol.
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

zwlr_virtual_pointer_manager_v1* manager = nullptr;
wl_seat* seat = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kListener = {global, globalRemove};

uint32_t now()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// BTN_LEFT from linux/input-event-codes.h.
constexpr uint32_t kLeftButton = 0x110;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT CLICKS HOLD_MS\n", argv[0]);
        return 2;
    }
    const auto number = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)); };
    const uint32_t x = number(1), y = number(2), width = number(3), height = number(4);
    const int clicks = static_cast<int>(number(5));
    const auto hold = std::chrono::milliseconds(number(6));

    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "virtual_pointer: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kListener, nullptr);
    wl_display_roundtrip(display);
    if (!manager) {
        std::fprintf(stderr, "virtual_pointer: the compositor offers no zwlr_virtual_pointer_manager_v1\n");
        return 1;
    }
    zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
    wl_display_roundtrip(display);
    // The seat now has a pointer: clients bind theirs before the first motion reaches them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Two motions, so the surface under the point sees the pointer enter even where the first
    // one only placed it.
    for (uint32_t dx : {1u, 0u}) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x + dx, y, width, height);
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_roundtrip(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (int i = 0; i < clicks; ++i) {
        for (auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
            zwlr_virtual_pointer_v1_button(pointer, now(), kLeftButton, state);
            zwlr_virtual_pointer_v1_frame(pointer);
            wl_display_roundtrip(display);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    std::this_thread::sleep_for(hold);
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    wl_registry_destroy(registry);
    const int error = wl_display_roundtrip(display) < 0 ? 1 : 0;
    wl_display_disconnect(display);
    return error;
}
