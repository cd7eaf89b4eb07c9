// SPDX-License-Identifier: GPL-2.0-or-later
// What the desktop-session tests share: a session's own home, runtime folder and buses, its
// programs started as its user, the screen as the user sees it, and each desktop brought up the
// way its session starts (XFCE, MATE, LXDE, sway), for the tests that run the show by hand
// (sessions_test.cpp) and those that run it under the package's service (service_sessions_test.cpp).
#pragma once

#include "e2e/Harness.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <pwd.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The idle delay of a session whose settings count in minutes; one that counts in seconds (GNOME,
// swayidle) blanks sooner, kShortIdleDelay, so that its test waits less.
constexpr auto kIdleDelay = 60s;
constexpr auto kShortIdleDelay = 20s;
// python3-dbusmock's logind with the inhibitor list the real one keeps.
const std::string kLogindTemplate = LUMILOOP_SESSIONS_DIR "/logind_inhibitors.py";

// The screen as counts of palette letters, sampled every fourth pixel in both directions.
std::map<char, int> letters(const Image& image)
{
    std::map<char, int> counts;
    for (int y = 0; y < image.height; y += 4) {
        for (int x = 0; x < image.width; x += 4) ++counts[classify(image.at(x, y))];
    }
    return counts;
}

// The one letter the whole screen shows, or 0 when it shows more than one (or nothing).
char uniformLetter(const Image& image)
{
    const auto counts = letters(image);
    return counts.size() == 1 ? counts.begin()->first : 0;
}

std::string describe(const Image& image)
{
    if (image.pixels.empty()) return "no screenshot";
    std::string text = std::to_string(image.width) + "x" + std::to_string(image.height) + ":";
    for (const auto& [letter, count] : letters(image)) text += std::string(" ") + letter + "=" + std::to_string(count);
    // Where the first pixel that differs from the top-left one lies, to find a panel or window.
    const char first = classify(image.at(0, 0));
    for (int y = 0; y < image.height; y += 4) {
        for (int x = 0; x < image.width; x += 4) {
            if (classify(image.at(x, y)) != first)
                return text + "; first other than " + first + " at " + std::to_string(x) + "," + std::to_string(y);
        }
    }
    return text;
}

// The screen shows one of the clips' colours everywhere.
bool showCovers(const Image& image)
{
    const char c = uniformLetter(image);
    return c == 'R' || c == 'G' || c == 'B';
}

// A PNG file as an image, decoded by ffmpeg.
Image readPng(const std::string& png, const std::string& scratch)
{
    Image image;
    const std::string raw = scratch + ".rgb";
    if (runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24",
                    raw},
                   "", 30s) != 0)
        return image;
    std::string dims;
    if (runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                    "csv=p=0:s=x", png},
                   "", 30s, {}, &dims) != 0)
        return image;
    const auto cross = dims.find('x');
    if (cross == std::string::npos) return image;
    const int w = std::stoi(dims.substr(0, cross));
    const int h = std::stoi(dims.substr(cross + 1));
    const std::string bytes = readText(raw);
    if (w <= 0 || h <= 0 || bytes.size() < static_cast<size_t>(w) * h * 3) return image;
    image.width = w;
    image.height = h;
    image.pixels.reserve(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        image.pixels.push_back({static_cast<unsigned char>(bytes[3 * i]), static_cast<unsigned char>(bytes[3 * i + 1]),
                                static_cast<unsigned char>(bytes[3 * i + 2])});
    }
    return image;
}

// Keeps a screenshot as a PNG in the folder LUMILOOP_SESSION_SHOTS names, if any, for a person
// to look at: "<test>-<what>.png".
void keepShot(const Image& image, const std::string& what)
{
    const char* folder = std::getenv("LUMILOOP_SESSION_SHOTS");
    if (!folder || !*folder || image.pixels.empty()) return;
    fs::create_directories(folder);
    const std::string name = std::string(folder) + "/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + what;
    std::string ppm = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    for (const Rgb& p : image.pixels) {
        ppm += static_cast<char>(p.r);
        ppm += static_cast<char>(p.g);
        ppm += static_cast<char>(p.b);
    }
    writeFile(name + ".ppm", ppm);
    runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", name + ".ppm", name + ".png"}, "", 30s);
    fs::remove(name + ".ppm");
}

// What a test needs to know of a session to judge the show in it.
struct SessionView {
    std::string display;                   // the X display the player and other programs use
    std::function<Image()> screenshot;     // the screen as the user sees it
    std::function<bool()> blanked;         // the session's own idle blanking is on
    std::function<std::string()> pointer;  // empty when the pointer is out of sight, else what shows
    bool silent = false;                   // the player must print nothing at all
    std::chrono::seconds idleDelay = kIdleDelay;  // the session blanks after this long without input
};

class SessionTest : public ShowUnderTest {
protected:
    SessionTest() : ShowUnderTest(LUMILOOP_EXECUTABLE) {}
    void SetUp() override
    {
        for (const auto& dir : {home(), runtime()}) fs::create_directory(dir);
        fs::permissions(runtime(), fs::perms::owner_all);
        // Three clips of three seconds, one per container, 16:9 like the screen.
        makeClip({.path = folder.path() + "/1.avi", .colour = "0xFF0000", .width = 320, .height = 180, .seconds = 3});
        makeClip({.path = folder.path() + "/2.mpg", .colour = "0x00FF00", .width = 320, .height = 180, .seconds = 3});
        makeClip({.path = folder.path() + "/3.wmv", .colour = "0x0000FF", .width = 320, .height = 180, .seconds = 3});
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& entry : fs::directory_iterator(logs.path())) {
                if (entry.path().extension() != ".log") continue;
                std::string text = readText(entry.path().string());
                if (text.size() > 6000) text = "…" + text.substr(text.size() - 6000);
                std::cerr << "---- " << entry.path().filename().string() << " ----\n" << text << "\n";
            }
        }
        player.stop();
        other.stop();
        // The session's programs end in the reverse order of their start, each with the
        // programs it started (a session manager's daemons, a compositor's Xwayland).
        while (!programs.empty()) {
            if (programs.back()->running()) kill(-programs.back()->pid(), SIGTERM);
            programs.back()->stop();
            programs.pop_back();
        }
        x.reset();
    }

    std::string home() const { return session.path() + "/home"; }
    std::string runtime() const { return session.path() + "/runtime"; }

    // The session's environment: its own home, runtime folder and buses, nothing of the caller's.
    std::vector<std::string> environment(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> env = {"HOME=" + home(),
                                        "XDG_RUNTIME_DIR=" + runtime(),
                                        "XDG_CONFIG_HOME",
                                        "XDG_CACHE_HOME",
                                        "XDG_DATA_HOME",
                                        "XDG_CONFIG_DIRS",
                                        "XDG_DATA_DIRS",
                                        "XDG_SESSION_TYPE",
                                        "XDG_CURRENT_DESKTOP",
                                        "XDG_SESSION_DESKTOP",
                                        "DESKTOP_SESSION",
                                        "SESSION_MANAGER",
                                        "DBUS_SESSION_BUS_ADDRESS",
                                        "DBUS_SYSTEM_BUS_ADDRESS"};
        if (!sessionBus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionBus);
        if (!systemBus.empty()) env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBus);
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Starts one of the session's programs; it ends with the test.
    ChildProcess& start(const std::string& name, const std::vector<std::string>& argv, const std::string& display,
                        const std::vector<std::string>& extra = {})
    {
        ChildProcess::Options o;
        o.argv = asUser(argv);
        o.display = display;
        o.cwd = home();
        o.environment = environment(extra);
        o.logPath = logs.path() + "/" + name + ".log";
        programs.push_back(std::make_unique<ChildProcess>(o));
        return *programs.back();
    }

    // Runs a command to its end; what it printed, or nothing when it failed.
    std::optional<std::string> output(const std::vector<std::string>& argv, const std::string& display,
                                      const std::vector<std::string>& extra = {})
    {
        std::string text;
        if (runCommand(asUser(argv), display, 30s, environment(extra), &text) != 0) return std::nullopt;
        return text;
    }

    // A command as the session's user: the test's own user, or an unprivileged one for a
    // compositor that refuses to run as root.
    std::vector<std::string> asUser(std::vector<std::string> argv) const
    {
        if (user.empty()) return argv;
        std::vector<std::string> wrapped = {"setpriv", "--reuid=" + user, "--regid=" + group, "--clear-groups", "--"};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }

    // Runs the session as `name`: its home and runtime folder become the user's, and the clips
    // and the test's folders readable to it.
    void becomeUser(const std::string& name)
    {
        const passwd* entry = getpwnam(name.c_str());
        ASSERT_NE(entry, nullptr) << "no user " << name;
        user = std::to_string(entry->pw_uid);
        group = std::to_string(entry->pw_gid);
        for (const auto& dir : {folder.path(), session.path()}) {
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        }
        ASSERT_EQ(runCommand({"chown", "-R", user + ":" + group, home(), runtime()}, ""), 0);
    }

    // A private bus; its address.
    std::string startBus(const std::string& name)
    {
        const std::string socket = runtime() + "/" + name;
        start(name, {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket}, "");
        EXPECT_TRUE(waitUntil(30s, [&] { return fs::exists(socket); })) << "no " << name;
        return "unix:path=" + socket;
    }

    bool nameOwned(const std::string& bus, const std::string& name)
    {
        return runCommand(asUser({"dbus-send", "--bus=" + bus, "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", "string:" + name}),
                          "", 10s) == 0;
    }

    // A system bus with the services a Debian desktop has on it (python3-dbusmock's templates:
    // "logind" for the login service, "upower" for the power supply).
    void startSystemBus(const std::vector<std::pair<std::string, std::string>>& services)
    {
        systemBus = startBus("system-bus");
        for (auto [tmpl, name] : services) {
            // A template of our own goes beside the session, where a session user can read it:
            // the source tree may sit in a folder only its owner can enter.
            if (tmpl.find('/') != std::string::npos) {
                const std::string copy = session.path() + "/" + fs::path(tmpl).filename().string();
                fs::copy_file(tmpl, copy, fs::copy_options::overwrite_existing);
                fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
                tmpl = copy;
            }
            start(name, {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", tmpl}, "");
            ASSERT_TRUE(waitUntil(60s, [&] { return nameOwned(systemBus, name); }))
                << "the mocked " << name << " did not come up";
        }
    }

    // A window manager's X server: Xvfb at the screen size, its bare screen magenta.
    void startXServer() { x = std::make_unique<XServer>(kWidth, kHeight); }

    bool windowTitled(const std::string& title)
    {
        for (XWindow w : x->allWindows()) {
            if (x->title(w) == title && x->viewable(w)) return true;
        }
        return false;
    }

    SessionView xView()
    {
        SessionView view;
        view.display = x->display();
        view.screenshot = [this] { return x->grab(); };
        view.pointer = [this]() -> std::string {
            const auto [px, py] = x->pointer();
            std::string problem;
            if (!x->cursorHidden()) problem += "the pointer is drawn; ";
            if (px != kWidth - 1 || py != kHeight - 1)
                problem += "the pointer is at " + std::to_string(px) + "," + std::to_string(py) + ", not parked; ";
            return problem;
        };
        return view;
    }

    // The whole show in a running session, as its user sees it.
    void runShow(const SessionView& view, const std::vector<std::string>& playerEnvironment)
    {
        // The player as the session's user, from its home.
        Start how;
        how.cwd = home();
        how.environment = environment(playerEnvironment);
        how.display = view.display;
        how.runAs = asUser({});
        std::string playerLog = logs.path() + "/player.log";
        player = launch(folder.path(), playerLog, how);
        const auto started = Clock::now();
        keepShot(view.screenshot(), "1-session");
        const auto checkSilent = [&] {
            if (view.silent) {
                EXPECT_EQ(readText(playerLog), "") << "the player printed something";
            }
        };

        // Full screen, over the session's panels.
        Image shot;
        ASSERT_TRUE(waitUntil(
            60s, [&] { return showCovers(shot = view.screenshot()) || !player.running(); }, 200ms) &&
                    showCovers(shot))
            << "the show does not cover the screen: " << describe(shot)
            << (player.running() ? "" : "; the player ended with " + std::to_string(player.exitStatus().value_or(-1)));
        keepShot(shot, "2-show");
        std::string pointerProblem;
        EXPECT_TRUE(waitUntil(10s, [&] { return (pointerProblem = view.pointer()).empty(); })) << pointerProblem;

        // Another program opens a window: the show stays above it and above the panels.
        ChildProcess::Options w;
        w.argv = asUser({"xlogo", "-geometry", "400x300+100+100"});
        w.display = view.display;
        w.environment = environment(playerEnvironment);
        w.logPath = logs.path() + "/xlogo.log";
        other = ChildProcess(w);
        // On an X server of the test's own, the window is seen mapped; on Xwayland, give it time.
        if (x) {
            ASSERT_TRUE(waitUntil(20s, [&] { return windowTitled("xlogo"); })) << "xlogo showed no window";
        }
        std::this_thread::sleep_for(3s);
        ASSERT_TRUE(other.running()) << "xlogo did not start";
        // Every look for the next five seconds finds the show over everything.
        const auto watched = Clock::now();
        do {
            shot = view.screenshot();
            ASSERT_TRUE(showCovers(shot)) << "another window or a panel shows over the show: " << describe(shot);
            std::this_thread::sleep_for(500ms);
        } while (Clock::now() - watched < 5s);
        keepShot(shot, "3-after-xlogo");

        // Nothing blanks the screen past the idle delay while the show plays.
        while (Clock::now() - started < view.idleDelay + 20s) {
            ASSERT_FALSE(view.blanked()) << "the session blanked the screen while the show played";
            shot = view.screenshot();
            ASSERT_TRUE(showCovers(shot)) << "the show does not cover the screen: " << describe(shot);
            std::this_thread::sleep_for(2s);
        }

        // A content update restarts the show: the service ends the player and starts it again.
        // The session has been idle far past its delay by now, so a moment without a holder
        // would blank the screen at once.
        ASSERT_TRUE(player.running()) << "the player ended by itself";
        checkSilent();
        kill(player.pid(), SIGTERM);
        ASSERT_TRUE(player.waitExit(15s).has_value()) << "the player did not end on SIGTERM";
        playerLog = logs.path() + "/player-restarted.log";
        player = launch(folder.path(), playerLog, how);
        const auto restarted = Clock::now();
        bool covered = false;
        while (Clock::now() - restarted < 20s) {
            ASSERT_FALSE(view.blanked()) << "the session blanked the screen while the show restarted";
            if (!covered && showCovers(shot = view.screenshot())) covered = true;
            if (covered && Clock::now() - restarted > 10s) break;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(covered) << "the restarted show does not cover the screen: " << describe(shot);
        keepShot(view.screenshot(), "4-restarted");

        // A double-click ends the show, with exit code 0.
        ASSERT_TRUE(::doubleClickEndsPlayer(player, view.display, kWidth / 2, kHeight / 2, environment(playerEnvironment),
                                          asUser({})));
        checkSilent();

        // Then the session blanks the screen again, one idle delay after the last input.
        EXPECT_TRUE(waitUntil(view.idleDelay + 40s, [&] { return view.blanked(); }, 1s))
            << "the session did not blank the screen after the show ended";
        keepShot(view.screenshot(), "5-after-the-end");
    }

    TempDir session;  // the session user's home and runtime folder, and the buses' sockets
    std::string sessionBus, systemBus;
    std::string user, group;  // the session's unprivileged user and group ids; empty: the test's own
    std::vector<std::unique_ptr<ChildProcess>> programs;
    ChildProcess other;

    // Each desktop as its session starts it; afterwards `view` and `desktop` describe it.
    void startXfce()
    {
        startXServer();
        sessionBus = startBus("session-bus");
        // The power manager sets the idle delay once it knows the PC runs on mains power.
        ASSERT_NO_FATAL_FAILURE(startSystemBus({{"logind", "org.freedesktop.login1"}, {"upower", "org.freedesktop.UPower"}}));
        // The session starts what /etc/xdg/autostart holds; xscreensaver is tested on its own below.
        fs::create_directories(home() + "/.config/autostart");
        writeFile(home() + "/.config/autostart/xscreensaver.desktop", "[Desktop Entry]\nHidden=true\n");
        const std::string xfconf = home() + "/.config/xfce4/xfconf/xfce-perchannel-xml";
        fs::create_directories(xfconf);
        writeFile(xfconf + "/xfce4-power-manager.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<channel name=\"xfce4-power-manager\" version=\"1.0\">\n"
                  "  <property name=\"xfce4-power-manager\" type=\"empty\">\n"
                  "    <property name=\"blank-on-ac\" type=\"int\" value=\"1\"/>\n"
                  "    <property name=\"dpms-enabled\" type=\"bool\" value=\"false\"/>\n"
                  "  </property>\n"
                  "</channel>\n");
        desktop = {"XDG_CURRENT_DESKTOP=XFCE", "XDG_SESSION_DESKTOP=xfce",
                                                  "DESKTOP_SESSION=xfce", "XDG_SESSION_TYPE=x11"};
        start("xfce4-session", {"xfce4-session"}, x->display(), desktop);
        // The session is up once its panel shows and its power manager has set the idle delay.
        ASSERT_TRUE(waitUntil(90s, [&] { return windowTitled("xfce4-panel"); }))
            << "xfce4-panel did not show";
        int timeout = 0, interval = 0, blanking = 0, exposures = 0;
        ASSERT_TRUE(waitUntil(60s, [&] {
            XGetScreenSaver(x->connection(), &timeout, &interval, &blanking, &exposures);
            return timeout == 60;
        })) << "xfce4-power-manager did not set the idle delay; the X screen saver's timeout is " << timeout;

        view = xView();
        view.blanked = [this] { return x->screenSaverOn(); };
    }

    void startMate()
    {
        startXServer();
        sessionBus = startBus("session-bus");
        ASSERT_NO_FATAL_FAILURE(
            startSystemBus({{kLogindTemplate, "org.freedesktop.login1"}, {"upower", "org.freedesktop.UPower"}}));
        fs::create_directories(home() + "/.config/autostart");
        writeFile(home() + "/.config/autostart/xscreensaver.desktop", "[Desktop Entry]\nHidden=true\n");
        desktop = {"XDG_CURRENT_DESKTOP=MATE", "XDG_SESSION_DESKTOP=mate",
                                                  "DESKTOP_SESSION=mate", "XDG_SESSION_TYPE=x11",
                                                  "GSETTINGS_BACKEND=dconf"};
        for (const auto& [schema, key, value] :
             {std::tuple{"org.mate.session", "idle-delay", "1"},
              std::tuple{"org.mate.screensaver", "idle-activation-enabled", "true"},
              std::tuple{"org.mate.screensaver", "lock-enabled", "false"},
              std::tuple{"org.mate.screensaver", "mode", "'blank-only'"}}) {
            ASSERT_TRUE(output({"gsettings", "set", schema, key, value}, "", desktop)) << schema << " " << key;
        }
        start("mate-session", {"mate-session"}, x->display(), desktop);
        ASSERT_TRUE(waitUntil(120s, [&] {
            return nameOwned(sessionBus, "org.gnome.SessionManager") && nameOwned(sessionBus, "org.mate.ScreenSaver") &&
                   nameOwned(sessionBus, "org.mate.PowerManager") && !x->viewableTitled("Top Panel").empty();
        })) << "mate-session did not come up with its panel, screensaver and power manager";

        view = xView();
        view.blanked = [&] {
            const auto answer = output({"dbus-send", "--session", "--print-reply", "--dest=org.mate.ScreenSaver",
                                        "/org/mate/ScreenSaver", "org.mate.ScreenSaver.GetActive"},
                                       "", desktop);
            return answer && answer->find("boolean true") != std::string::npos;
        };
        ASSERT_FALSE(view.blanked()) << "the screen is blank before the show started";
    }

    void startLxde()
    {
        startXServer();
        sessionBus = startBus("session-bus");
        ASSERT_NO_FATAL_FAILURE(startSystemBus({{kLogindTemplate, "org.freedesktop.login1"}}));
        writeFile(home() + "/.xscreensaver",
                  "timeout: 0:01:00\ncycle: 0:10:00\nlock: False\ndpmsEnabled: False\nmode: blank\n"
                  "splash: False\nfade: False\nunfade: False\n");
        desktop = {"XDG_CURRENT_DESKTOP=LXDE", "XDG_SESSION_DESKTOP=LXDE",
                                                  "DESKTOP_SESSION=LXDE", "XDG_SESSION_TYPE=x11"};
        start("lxsession", {"lxsession", "-s", "LXDE", "-e", "LXDE"}, x->display(), desktop);
        ASSERT_TRUE(waitUntil(120s, [&] {
            return windowTitled("Openbox") && !x->viewableTitled("panel").empty() &&
                   nameOwned(sessionBus, "org.freedesktop.ScreenSaver");
        })) << "lxsession did not come up with openbox, lxpanel and xscreensaver";

        view = xView();
        view.blanked = [this] { return uniformLetter(x->grab()) == 'K'; };
    }

    void startSway()
    {
        ASSERT_NO_FATAL_FAILURE(becomeUser("nobody"));
        sessionBus = startBus("session-bus");
        ASSERT_NO_FATAL_FAILURE(startSystemBus({{kLogindTemplate, "org.freedesktop.login1"}}));
        const std::string displayFile = runtime() + "/xwayland-display";
        // The headless output cannot be turned off ("Failed to commit output"), so swayidle's
        // timeout also leaves a mark of having fired.
        idleMark = runtime() + "/idle";
        writeFile(home() + "/sway.conf",
                  "output HEADLESS-1 mode " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "\n"
                  "xwayland enable\n"
                  "bar {\n  swaybar_command waybar\n}\n"
                  "exec swayidle -w timeout " + std::to_string(kShortIdleDelay.count()) + " 'touch " + idleMark + "; swaymsg \"output * dpms off\"'"
                  " resume 'rm -f " + idleMark + "; swaymsg \"output * dpms on\"'"
                  " before-sleep 'swaymsg \"output * dpms off\"'\n"
                  "exec sh -c 'echo \"$DISPLAY\" > " + displayFile + "'\n" + swayIncludes);
        const std::vector<std::string> compositor = {"XDG_CURRENT_DESKTOP=sway", "XDG_SESSION_DESKTOP=sway",
                                                     "XDG_SESSION_TYPE=wayland", "WLR_BACKENDS=headless",
                                                     "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "WAYLAND_DISPLAY",
                                                     "DISPLAY"};
        start("sway", {"sway", "--config", home() + "/sway.conf"}, "", compositor);
        std::string xwayland, wayland, swaysock;
        ASSERT_TRUE(waitUntil(60s, [&] {
            xwayland = readText(displayFile);
            if (!xwayland.empty() && xwayland.back() == '\n') xwayland.pop_back();
            for (const auto& entry : fs::directory_iterator(runtime())) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock") wayland = name;
                if (name.rfind("sway-ipc.", 0) == 0) swaysock = entry.path().string();
            }
            return !xwayland.empty() && !wayland.empty() && !swaysock.empty();
        })) << "sway did not come up";
        desktop = {"XDG_CURRENT_DESKTOP=sway", "XDG_SESSION_DESKTOP=sway",
                                           "XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=" + wayland, "SWAYSOCK=" + swaysock};
        const auto outputs = [&] { return output({"swaymsg", "-t", "get_outputs", "-r"}, "", desktop).value_or(""); };
        ASSERT_TRUE(waitUntil(60s, [&] {
            return outputs().find("\"dpms\": true") != std::string::npos &&
                   runCommand(asUser({"pgrep", "-x", "waybar"}), "") == 0 &&
                   runCommand(asUser({"pgrep", "-x", "swayidle"}), "") == 0;
        })) << "sway's output, waybar or swayidle did not come up: " << outputs();

        view = SessionView();
        view.display = xwayland;
        view.idleDelay = kShortIdleDelay;
        png = runtime() + "/screen.png";
        const auto grim = [this](bool withPointer) {
            fs::remove(png);
            std::vector<std::string> argv = {"grim"};
            if (withPointer) argv.push_back("-c");
            argv.push_back(png);
            if (!output(argv, "", desktop)) return Image{};
            return readPng(png, logs.path() + "/screen");
        };
        view.screenshot = [grim] { return grim(false); };
        view.pointer = [grim]() -> std::string {
            const Image shot = grim(true);
            return showCovers(shot) ? "" : "the pointer shows: " + describe(shot);
        };
        view.blanked = [outputs, mark = idleMark] {
            return fs::exists(mark) || outputs().find("\"dpms\": false") != std::string::npos;
        };
    }

    // The session the start* methods brought up: how to look at it, and the environment its
    // programs (the player among them) get.
    SessionView view;
    std::vector<std::string> desktop;
    std::string png, idleMark;
    // Lines added to sway's configuration.
    std::string swayIncludes;
};

}  // namespace
