// SPDX-License-Identifier: GPL-2.0-or-later
// The show in real desktop sessions from Debian's packages: XFCE on Xvfb with its power manager,
// xscreensaver on openbox, GNOME Shell headless, KDE Plasma on X11, MATE, LXDE, sway headless
// with swayidle. Each session blanks (or locks) the screen after a minute without input (GNOME
// and swayidle, which count in seconds, after 20 s). The real executable plays clips made with
// ffmpeg; each test checks what the user sees: the show over the whole screen and the session's
// panels, no pointer, the show still on top after another program opens a window, no blanking
// while the show plays past the idle delay, also across a restart of the player as a content
// update makes, blanking again once a double-click has ended the show, and exit code 0.
#include "sessions/SessionTest.h"

#include <X11/Xlib.h>

#include <filesystem>
#include <thread>
#include <tuple>

namespace {

// ---------------------------------------------------------------------------------------------
// XFCE: xfce4-session with xfwm4, its panel and xfce4-power-manager, which blanks the screen
// through the X screen saver after one minute.

TEST_F(SessionTest, Xfce)
{
    ASSERT_NO_FATAL_FAILURE(startXfce());
    Image before;
    EXPECT_FALSE(showCovers(before = view.screenshot())) << describe(before);
    runShow(view, desktop);
}

// ---------------------------------------------------------------------------------------------
// xscreensaver 6 on a bare window manager (openbox), blanking after one minute. Its
// xscreensaver-systemd serves org.freedesktop.ScreenSaver on the session bus, and runs only where
// the system bus has a login service, as on a Debian desktop: here python3-dbusmock's logind.

TEST_F(SessionTest, XscreensaverOnOpenbox)
{
    startXServer();
    sessionBus = startBus("session-bus");
    ASSERT_NO_FATAL_FAILURE(startSystemBus({{"logind", "org.freedesktop.login1"}}));
    start("openbox", {"openbox", "--sm-disable"}, x->display());
    ASSERT_TRUE(waitUntil(30s, [&] { return windowTitled("Openbox"); })) << "openbox did not start";
    writeFile(home() + "/.xscreensaver",
              "timeout: 0:01:00\ncycle: 0:10:00\nlock: False\ndpmsEnabled: False\nmode: blank\n"
              "splash: False\nfade: False\nunfade: False\n");
    start("xscreensaver", {"xscreensaver", "-no-splash"}, x->display());
    ASSERT_TRUE(waitUntil(60s, [&] { return nameOwned(sessionBus, "org.freedesktop.ScreenSaver"); }))
        << "xscreensaver-systemd did not take org.freedesktop.ScreenSaver";

    SessionView view = xView();
    // xscreensaver blanks with a black window over everything.
    view.blanked = [this] { return uniformLetter(x->grab()) == 'K'; };
    runShow(view, {});
}

// ---------------------------------------------------------------------------------------------
// GNOME Shell 43 headless on its own virtual monitor, with Xwayland, gnome-session and the
// settings daemon's power and screensaver-proxy plugins; the session goes idle after 20 seconds
// and the shell then shows its shield. The system bus has python3-dbusmock's logind. The shell
// runs as a desktop runs it, not in its unsafe mode: the test takes its screenshots the way a
// screenshot tool may (gnome_screenshot.py).

TEST_F(SessionTest, GnomeShellHeadless)
{
    sessionBus = startBus("session-bus");
    ASSERT_NO_FATAL_FAILURE(startSystemBus({{"logind", "org.freedesktop.login1"}}));
    // The shell has its screen shield only where a display manager runs: GDM, mocked here.
    start("gdm", {"/usr/bin/python3", "-m", "dbusmock", "--system", "org.gnome.DisplayManager",
                  "/org/gnome/DisplayManager/Manager", "org.gnome.DisplayManager.Manager"},
          "");
    ASSERT_TRUE(waitUntil(60s, [&] { return nameOwned(systemBus, "org.gnome.DisplayManager"); }));
    ASSERT_TRUE(output({"gdbus", "call", "--system", "--dest", "org.gnome.DisplayManager", "--object-path",
                        "/org/gnome/DisplayManager/Manager", "--method", "org.freedesktop.DBus.Mock.AddProperty",
                        "org.gnome.DisplayManager.Manager", "Version", "<'43.0'>"},
                       ""));
    const std::vector<std::string> desktop = {"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_DESKTOP=gnome",
                                              "DESKTOP_SESSION=gnome", "XDG_SESSION_TYPE=wayland",
                                              "GSETTINGS_BACKEND=dconf", "NO_AT_BRIDGE=1"};
    const std::string idleDelay = std::to_string(kShortIdleDelay.count());
    for (const auto& [schema, key, value] :
         {std::tuple{"org.gnome.desktop.session", "idle-delay", idleDelay.c_str()},
          std::tuple{"org.gnome.desktop.screensaver", "lock-enabled", "false"},
          std::tuple{"org.gnome.settings-daemon.plugins.power", "idle-dim", "false"},
          // "Do Not Disturb": a banner shown before the show went full screen stays over it for
          // as long as nobody touches the PC (running as root, the tests get one at login).
          std::tuple{"org.gnome.desktop.notifications", "show-banners", "false"}}) {
        ASSERT_TRUE(output({"gsettings", "set", schema, key, value}, "", desktop)) << schema << " " << key;
    }
    const std::string sessions = home() + "/.config/gnome-session/sessions";
    fs::create_directories(sessions);
    writeFile(sessions + "/lumiloop-test.session",
              "[GNOME Session]\nName=Idle services\n"
              "RequiredComponents=org.gnome.SettingsDaemon.Power;org.gnome.SettingsDaemon.ScreensaverProxy;\n");

    // mutter lets a test reset its idle time when asked to in its environment.
    std::vector<std::string> withShellTestHooks = desktop;
    withShellTestHooks.push_back("MUTTER_DEBUG_RESET_IDLETIME=1");
    ChildProcess& shell = start("gnome-shell",
                                {"gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                                 std::to_string(kWidth) + "x" + std::to_string(kHeight)},
                                "", withShellTestHooks);
    // mutter names the display its Xwayland serves.
    std::string xwayland;
    ASSERT_TRUE(waitUntil(60s, [&] {
        const std::string log = readText(shell.logPath());
        const std::string marker = "Using public X11 display ";
        const auto at = log.find(marker);
        if (at == std::string::npos) return !shell.running();
        xwayland = log.substr(at + marker.size(), log.find_first_of(", \n", at + marker.size()) - at - marker.size());
        return true;
    }) && !xwayland.empty()) << "gnome-shell started no Xwayland";
    ASSERT_TRUE(waitUntil(60s, [&] {
        return nameOwned(sessionBus, "org.gnome.Shell.Screenshot") && nameOwned(sessionBus, "org.gnome.Shell.ScreenShield");
    })) << "gnome-shell did not come up with its screen shield";
    // Programs reach Xwayland with the key mutter writes into the runtime folder.
    std::string xauthority;
    for (const auto& entry : fs::directory_iterator(runtime())) {
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) xauthority = entry.path().string();
    }
    ASSERT_FALSE(xauthority.empty()) << "no Xwayland key in the runtime folder";
    std::vector<std::string> onXwayland = desktop;
    onXwayland.insert(onXwayland.end(), {"XAUTHORITY=" + xauthority, "WAYLAND_DISPLAY=wayland-0"});
    // The show as an X11 client of mutter's Xwayland, as a user forcing X11 runs it.
    std::vector<std::string> showOnXwayland = onXwayland;
    showOnXwayland.push_back("LUMILOOP_PLATFORM=x11");
    start("gnome-session", {"gnome-session", "--builtin", "--session=lumiloop-test"}, xwayland, onXwayland);
    // A dozen settings daemons start one after another: on a loaded machine that took longer
    // than a minute once.
    ASSERT_TRUE(waitUntil(180s, [&] {
        return nameOwned(sessionBus, "org.gnome.SessionManager") && nameOwned(sessionBus, "org.freedesktop.ScreenSaver") &&
               nameOwned(sessionBus, "org.gnome.SettingsDaemon.Power");
    })) << "gnome-session and its settings daemons did not come up";

    SessionView view;
    view.display = xwayland;
    view.idleDelay = kShortIdleDelay;
    const std::string png = logs.path() + "/screen.png";
    // Copied beside the session, where its user can read it (see startSystemBus).
    const std::string screenshotTool = session.path() + "/gnome_screenshot.py";
    fs::copy_file(LUMILOOP_SESSIONS_DIR "/gnome_screenshot.py", screenshotTool, fs::copy_options::overwrite_existing);
    view.screenshot = [&, png] {
        fs::remove(png);
        if (!output({"/usr/bin/python3", screenshotTool, png}, "", desktop))
            return Image{};
        return readPng(png, logs.path() + "/screen");
    };
    // The screenshot includes the pointer: a show over the whole of it leaves no room for one.
    view.pointer = [&]() -> std::string {
        const Image shot = view.screenshot();
        return showCovers(shot) ? "" : "the pointer shows: " + describe(shot);
    };
    // The shell's shield: up once the session has been idle for the idle delay.
    view.blanked = [&] {
        const auto answer =
            output({"gdbus", "call", "--session", "--dest", "org.gnome.Shell.ScreenShield", "--object-path",
                    "/org/gnome/ScreenSaver", "--method", "org.gnome.ScreenSaver.GetActive"},
                   "", desktop);
        return answer && answer->find("true") != std::string::npos;
    };
    ASSERT_FALSE(view.blanked()) << "the shield is up before the show started";
    // GNOME starts in the Activities overview, as after an automatic login, where a new window is
    // only a thumbnail until someone at the PC presses Escape or clicks. Nobody does here: the
    // show itself must leave the overview (runShow wants its picture over the whole screen).
    const auto overviewOpen = [&] {
        const auto answer = output({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                                    "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Get",
                                    "org.gnome.Shell", "OverviewActive"},
                                   "", desktop);
        return answer && answer->find("true") != std::string::npos;
    };
    ASSERT_TRUE(waitUntil(60s, overviewOpen, 500ms)) << "the shell did not start in its overview";
    keepShot(view.screenshot(), "0-overview");
    // The headless shell has had no input since it started: the idle time starts with the show.
    ASSERT_TRUE(output({"gdbus", "call", "--session", "--dest", "org.gnome.Mutter.IdleMonitor", "--object-path",
                        "/org/gnome/Mutter/IdleMonitor/Core", "--method", "org.gnome.Mutter.IdleMonitor.ResetIdletime"},
                       "", desktop));
    runShow(view, showOnXwayland);
}

// ---------------------------------------------------------------------------------------------
// KDE Plasma 5.27 on X11, as startplasma-x11 brings it up: kwin_x11, plasmashell, ksmserver with
// its screen locker (locking after one minute) and powerdevil. The system bus has logind and
// upower, as powerdevil wants. The player must print nothing in this session.

TEST_F(SessionTest, PlasmaX11)
{
    startXServer();
    sessionBus = startBus("session-bus");
    ASSERT_NO_FATAL_FAILURE(
        startSystemBus({{kLogindTemplate, "org.freedesktop.login1"}, {"upower", "org.freedesktop.UPower"}}));
    const std::string config = home() + "/.config";
    fs::create_directories(config + "/autostart");
    writeFile(config + "/autostart/xscreensaver.desktop", "[Desktop Entry]\nHidden=true\n");
    writeFile(config + "/kscreenlockerrc", "[Daemon]\nAutolock=true\nLockGrace=0\nTimeout=1\nLockOnResume=false\n");
    // The session's services start as plain processes (no systemd user manager here), and no
    // splash screen.
    writeFile(config + "/startkderc", "[General]\nsystemdBoot=false\n");
    writeFile(config + "/ksplashrc", "[KSplash]\nEngine=none\nTheme=None\n");
    const std::vector<std::string> desktop = {"XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_DESKTOP=KDE",
                                              "DESKTOP_SESSION=plasma", "XDG_SESSION_TYPE=x11",
                                              "KDE_FULL_SESSION=true"};
    start("startplasma-x11", {"startplasma-x11"}, x->display(), desktop);
    ASSERT_TRUE(waitUntil(180s, [&] {
        return nameOwned(sessionBus, "org.kde.plasmashell") && nameOwned(sessionBus, "org.freedesktop.ScreenSaver") &&
               nameOwned(sessionBus, "org.kde.Solid.PowerManagement") && windowTitled("Plasma");
    })) << "Plasma did not come up with its shell, screen locker and powerdevil";
    // The panel shows.
    Image before;
    EXPECT_TRUE(waitUntil(60s, [&] { return !showCovers(before = x->grab()) && uniformLetter(before) == 0; }))
        << describe(before);

    SessionView view = xView();
    view.silent = true;
    view.blanked = [&] {
        const auto answer = output({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.ScreenSaver",
                                    "/ScreenSaver", "org.freedesktop.ScreenSaver.GetActive"},
                                   "", desktop);
        return answer && answer->find("boolean true") != std::string::npos;
    };
    ASSERT_FALSE(view.blanked()) << "the screen is locked before the show started";
    runShow(view, desktop);
}

// ---------------------------------------------------------------------------------------------
// MATE 1.26 with its default settings, its automatic font DPI included: mate-session with
// marco, mate-panel, mate-settings-daemon, mate-power-manager and mate-screensaver, which
// blanks the screen after one minute.

TEST_F(SessionTest, Mate)
{
    ASSERT_NO_FATAL_FAILURE(startMate());
    runShow(view, desktop);
}

// ---------------------------------------------------------------------------------------------
// LXDE as on Raspberry Pi OS before bookworm: lxsession with openbox, lxpanel and the
// xscreensaver its autostart list starts, blanking after one minute.

TEST_F(SessionTest, Lxde)
{
    ASSERT_NO_FATAL_FAILURE(startLxde());
    runShow(view, desktop);
}

// ---------------------------------------------------------------------------------------------
// sway 1.7 headless with waybar and swayidle, whose 20-second timeout turns the output off;
// the test sees it fire by the mark its command leaves (a headless output has no power to cut);
// the show runs on sway's Xwayland, forced. sway refuses to run as root: the session runs as "nobody".
// swayidle, when it watches the login manager (for its before-sleep command here), leaves its
// timeouts off while logind lists an idle block inhibitor: the system bus has a logind that
// keeps its inhibitor list as the real one does.

TEST_F(SessionTest, SwayWithSwayidle)
{
    ASSERT_NO_FATAL_FAILURE(startSway());
    Image before;
    EXPECT_FALSE(showCovers(before = view.screenshot())) << describe(before);
    // The X11 client on sway's Xwayland, as a user forcing X11 runs it (the native client has
    // tests of its own).
    std::vector<std::string> showOnXwayland = desktop;
    showOnXwayland.push_back("LUMILOOP_PLATFORM=x11");
    runShow(view, showOnXwayland);
}

}  // namespace
