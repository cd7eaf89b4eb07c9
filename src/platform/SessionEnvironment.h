// What the process takes from its session before the toolkit starts: no bus, no runtime folder, no noise.
#pragma once

#include <memory>

// Lives from before QApplication is constructed until just after. A session without a
// runtime directory (a bare X server started without a login session) gets nothing written
// and no helper process started on the program's behalf:
// - no session bus is autolaunched by any library in the process;
// - Qt's start-up does not create $TMPDIR/runtime-<user>, nor warn that it would;
// on a Wayland session with Xwayland, the show runs on Xwayland;
// and in every session the sound libraries' messages about a missing sound device or server
// stay off standard error (the device falls back to silence, which is expected, not an error).
class SessionEnvironment {
public:
    SessionEnvironment();
    ~SessionEnvironment();
    SessionEnvironment(const SessionEnvironment&) = delete;
    SessionEnvironment& operator=(const SessionEnvironment&) = delete;

    // Whether the session offers a session bus, told by its environment alone.
    static bool hasSessionBus();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};
