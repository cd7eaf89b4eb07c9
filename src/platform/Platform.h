// SPDX-License-Identifier: GPL-2.0-or-later
// The operating-system services the program uses, behind one narrow seam.
#pragma once

#include <functional>
#include <string>

class QWidget;

struct ScreenSize {
    int width = 0;
    int height = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Full path of the running executable.
    virtual std::string moduleFileName() const = 0;
    // Width and height of the primary screen in pixels.
    virtual ScreenSize primaryScreenSize() const = 0;
    // Moves the pointer to (x, y) of the primary screen; the pointer stays on that screen.
    virtual void setCursorPos(int x, int y) = 0;
    // Shows or hides the mouse pointer over the program's windows.
    virtual void showCursor(bool show) = 0;
    // Keeps the screen from blanking, locking or powering down from now until the program
    // ends: the X server's screen saver, and the desktop session's idle service when there is one.
    virtual void keepDisplayAwake() = 0;
    // From now on, calls `changed` each time the primary screen changes: its size or place
    // changes, another screen becomes primary, or it goes away and comes back.
    virtual void onPrimaryScreenChanged(std::function<void()> changed) = 0;
    // Modal box with one OK button, centred; returns when the user has confirmed it.
    virtual void messageBox(const std::string& caption, const std::string& text) = 0;
    // Ends the process at once with this exit code.
    virtual void exitProcess(int code) = 0;
    // Tells the service manager that started the program, if any, that the show is on screen.
    virtual void notifyServiceReady() = 0;
    // Tells the service manager, if any, that the calling (GUI) thread is alive; called at every tick.
    virtual void notifyServiceAlive() = 0;

    // Show-per-screen hooks; platforms without a window system of that kind leave them as they are.
    // Tells the service manager, if any, what the show is doing now, in a few words.
    virtual void notifyServiceStatus(const std::string& /*text*/) {}
    // Makes this show the one show of its screen: an earlier show there is asked to end, and
    // `replaced` is called once a later show has taken the screen from this one.
    virtual void claimScreen(std::function<void()> /*replaced*/) {}
    // Whether another window lies over this one on the screen (it was put below another window).
    virtual bool windowCovered(const QWidget& /*window*/) const { return false; }
    // From now on, calls `reload` each time the service manager asks the show to read its clips
    // again (SIGHUP, what "systemctl reload" sends).
    virtual void onReloadRequested(std::function<void()> /*reload*/) {}
    // From now on, calls `gone` once if the main window is destroyed by another program (the
    // window system then shows nothing of it and no double-click can reach it).
    virtual void onWindowGone(std::function<void()> /*gone*/) {}
};
