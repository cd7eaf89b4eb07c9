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

struct SessionFacts {
    // The value of an environment variable, empty when unset.
    std::function<std::optional<std::string>(const char* name)> env;
    // Whether $XDG_RUNTIME_DIR/bus is a socket.
    bool busSocketInRuntimeDir = false;
};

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
// - on a Wayland session with Xwayland, the show runs on Xwayland (a platform the user chose stays);
// - PipeWire's log stays off unless the user asks for it.
SessionSettings sessionSettings(const SessionFacts& facts);

// Whether Qt will use X: when told to, and by default unless the session is Wayland without
// Xwayland (then it may pick its Wayland platform; it reports on its own).
bool sessionUsesX(const SessionFacts& facts);
// The display's problem that needs no connection: none when X is not used or DISPLAY is set.
std::optional<std::string> displayNameProblem(const SessionFacts& facts);
// While QApplication starts without a runtime directory, Qt creates $TMPDIR/runtime-<user>;
// the player needs none, so TMPDIR points where nothing can be made meanwhile.
bool tmpdirNeedsHiding(const SessionFacts& facts);
