// SPDX-License-Identifier: GPL-2.0-or-later
// Leaves GNOME Shell's Activities overview, where a full-screen show is only a thumbnail.
#pragma once

#include <memory>
#include <string>

// GNOME starts a session in its Activities overview (also after an automatic login), where every
// window, the show's too, is a small picture until someone presses a key or clicks. The shell
// offers its overview's state as the read-write property OverviewActive of org.gnome.Shell on the
// session bus, which any client of the session may set (no unsafe mode needed, GNOME 43).
//
// For a while after leave(), the overview is looked at once a second and closed whenever it is
// open, so that an overview the shell opens a moment after the show came up (its start-up
// animation) is left too. After that, someone at the PC may use the overview as usual.
//
// Like the idle inhibitor: its own thread and private connection, every call bounded, nothing
// started on the bus; a bus that hangs holds up that thread alone. Without a session bus, or
// where no GNOME Shell runs, nothing happens.
class ShellOverview {
public:
    explicit ShellOverview(std::string busAddress);
    // Stops looking; returns at once (the thread ends at its next look).
    ~ShellOverview();
    ShellOverview(const ShellOverview&) = delete;
    ShellOverview& operator=(const ShellOverview&) = delete;

    // Starts looking; returns at once. A second call does nothing.
    void leave();

    struct Shared;

private:
    std::string busAddress_;
    std::shared_ptr<Shared> shared_;
};
