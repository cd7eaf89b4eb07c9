// SPDX-License-Identifier: GPL-2.0-or-later
// What the process takes from its session before the toolkit starts: no bus, no runtime folder,
// no noise, and a display it can reach.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <string>

// Two parts. The process-wide settings, applied once at the top of main before any library
// runs, hold for the program's whole life:
// - the session bus is the idle inhibitor's alone: every other library in the process finds
//   none (so none can wait on a hung bus), and no bus is ever autolaunched;
// - Qt's accessibility bridge stays off (see applyToProcess);
// - the window system: a native Wayland client where the compositor can show its window, X11
//   (Xwayland included) otherwise (choosePlatform);
// - the sound libraries' messages about a missing sound device or server stay off standard
//   error (the device falls back to silence, which is expected, not an error).
// The scoped part, an object that lives from just before QApplication is constructed until
// just after, keeps Qt's start-up from creating $TMPDIR/runtime-<user> (or warning that it
// would) in a session without a runtime directory, and puts back everything it changed.
class SessionEnvironment {
public:
    // Applies the settings; returns the session bus's address as the environment told it
    // before (empty when the session has none), for the idle inhibitor alone.
    static std::string applyToProcess();

    // Why the X display Qt is about to use cannot be reached, in one line; nothing when it can
    // be, or when Qt will not use X. Waits for the X server a few seconds at most.
    static std::optional<std::string> displayProblem();

    SessionEnvironment();
    ~SessionEnvironment();
    SessionEnvironment(const SessionEnvironment&) = delete;
    SessionEnvironment& operator=(const SessionEnvironment&) = delete;

private:
    bool tmpdirReplaced_ = false;
    std::optional<QByteArray> tmpdir_;
    QtMessageHandler previousHandler_ = nullptr;
};
