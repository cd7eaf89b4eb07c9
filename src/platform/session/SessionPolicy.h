// SPDX-License-Identifier: GPL-2.0-or-later
// What the process takes from its session, decided from its environment and a few facts: the
// variables to set before any library runs, where the session bus is, whether the show uses
// X and what is wrong with its display. No toolkit, no bus library: SessionEnvironment
// gathers the facts and applies the answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the Wayland compositor that WAYLAND_DISPLAY names offers a client, as its registry lists it.
struct WaylandOffer {
    bool reached = false;      // it accepted the connection and answered within the wait
    bool shell = false;        // wl_compositor, wl_shm and xdg_wm_base: a window can be shown
    bool idleInhibit = false;  // zwp_idle_inhibit_manager_v1: the screen can be kept awake
};

struct SessionFacts {
    // The value of an environment variable, empty when unset.
    std::function<std::optional<std::string>(const char* name)> env;
    // Whether $XDG_RUNTIME_DIR/bus is a socket.
    bool busSocketInRuntimeDir = false;
    // Asked only when the choice depends on it: what the compositor offers (nothing reached
    // when there is no such function), and whether Qt's Wayland platform plugin is installed.
    std::function<WaylandOffer()> wayland;
    bool qtWaylandPlugin = false;
};

// Which window system the show is a client of, and what QT_QPA_PLATFORM is set to for it
// (empty: left as it is).
struct PlatformChoice {
    enum class Kind { X11, Wayland, Other };
    Kind kind = Kind::X11;
    std::string qpa;
    bool operator==(const PlatformChoice&) const = default;
};

// The rule, in this order:
// - LUMILOOP_PLATFORM=x11 or =wayland forces that platform, for diagnosis and tests; any other
//   value (none, "auto", a typo) lets the session decide;
// - a platform named in QT_QPA_PLATFORM stays (xcb is X11, wayland is Wayland, anything else,
//   offscreen for example, is neither);
// - no WAYLAND_DISPLAY: X11;
// - a compositor that answers and lets a window be shown, with Qt's Wayland plugin installed:
//   a native Wayland client;
// - otherwise X11 where DISPLAY names an X server (Xwayland), else Wayland, whose problem
//   waylandDisplayProblem names.
PlatformChoice choosePlatform(const SessionFacts& facts);

struct SessionSettings {
    // Variables to set, in order.
    std::vector<std::pair<std::string, std::string>> set;
    // The session bus the environment names, as libdbus would find it without autolaunching
    // one: an address as given, or the socket in the runtime folder (a path, still to be
    // made an address). Neither when the session has none.
    std::string busAddress;
    std::string busSocket;
};

// An address of an unknown kind: every connection attempt fails at once.
inline constexpr const char* kNoBusAddress = "disabled:";

// The process-wide settings, applied once at the top of main:
// - the session bus is the idle inhibitor's alone: every other library finds none (so none
//   can wait on a hung bus), and no bus is ever autolaunched;
// - Qt's accessibility bridge is given a bus that cannot be reached;
// - the window system the show is a client of, by choosePlatform;
// - PipeWire's log stays off unless the user asks for it.
SessionSettings sessionSettings(const SessionFacts& facts);

// Whether Qt will use X, by choosePlatform.
bool sessionUsesX(const SessionFacts& facts);
// The display's problem that needs no connection: none when X is not used or DISPLAY is set.
std::optional<std::string> displayNameProblem(const SessionFacts& facts);
// Why the show cannot be a Wayland client where the choice is Wayland: no display named, no
// compositor there, none that shows windows, no Qt plugin for it. Nothing when it can be (or
// when the choice is not Wayland).
std::optional<std::string> waylandDisplayProblem(const SessionFacts& facts);
// While QApplication starts without a runtime directory, Qt creates $TMPDIR/runtime-<user>;
// the player needs none, so TMPDIR points where nothing can be made meanwhile.
bool tmpdirNeedsHiding(const SessionFacts& facts);
