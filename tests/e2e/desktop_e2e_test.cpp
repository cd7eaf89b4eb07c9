// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end on the sessions users run the show in: a bare kiosk X server, a desktop session
// with idle services on its bus, a screen that changes size, a Wayland compositor. The real
// executable plays clips made with ffmpeg; the tests judge what the user and the system see:
// windows, pixels, the pointer, files, processes, calls on the bus and standard error.
#include "e2e/Harness.h"
#include "support/TestMedia.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

namespace fs = std::filesystem;

namespace {

const std::string kIdleServices = LUMILOOP_E2E_DIR "/idle_services.py";

// Every file and folder below `root`, as paths relative to it.
std::vector<std::string> contentsOf(const std::string& root)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        found.push_back(fs::relative(it->path(), root).string());
    std::sort(found.begin(), found.end());
    return found;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items) text += item + "; ";
    return text;
}

// Command lines of the processes whose environment holds `entry` ("NAME=value").
std::vector<std::string> processesWithEnvironment(const std::string& entry)
{
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* d = readdir(proc)) {
        if (!std::all_of(d->d_name, d->d_name + std::strlen(d->d_name), ::isdigit)) continue;
        const std::string base = std::string("/proc/") + d->d_name;
        const std::string environ = readText(base + "/environ");
        if (("\0" + environ).find(std::string(1, '\0') + entry + '\0') == std::string::npos) continue;
        std::string cmdline = readText(base + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        found.push_back(std::string(d->d_name) + ": " + cmdline);
    }
    closedir(proc);
    return found;
}

class DesktopTest : public ShowUnderTest {
protected:
    DesktopTest() : ShowUnderTest(LUMILOOP_EXECUTABLE) {}
    void stopHelpers() override
    {
        services.stop();
        bus.stop();
    }
    void TearDown() override
    {
        ShowUnderTest::TearDown();
        host.reset();
    }

    // Three clips with sound, red, green and blue, one second each, one per container.
    void makeShow()
    {
        makeSegmentedClip(folder.path() + "/1.avi", {{'R', 1.0}}, 320, 240, true);
        makeSegmentedClip(folder.path() + "/2.mpg", {{'G', 1.0}}, 320, 240, true);
        makeSegmentedClip(folder.path() + "/3.wmv", {{'B', 1.0}}, 320, 240, true);
    }

    // A session's own folders: an empty home, an empty temp folder and a runtime folder.
    std::string home() const { return session.path() + "/home"; }
    std::string tmp() const { return session.path() + "/tmp"; }
    std::string runtime() const { return session.path() + "/runtime"; }
    void makeSessionFolders()
    {
        for (const auto& dir : {home(), tmp(), runtime()}) fs::create_directory(dir);
        fs::permissions(runtime(), fs::perms::owner_all);
    }

    // The session's variables; the desktop's own (bus, runtime folder, session type) are
    // removed unless given in `extra`.
    std::vector<std::string> sessionEnvironment(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> env = {"HOME=" + home(),           "TMPDIR=" + tmp(),  "XDG_RUNTIME_DIR",
                                        "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                                        "XDG_SESSION_DESKTOP",      "DESKTOP_SESSION"};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    void startPlayer(const std::vector<std::string>& environment, const std::string& display)
    {
        Start start;
        start.environment = environment;
        start.display = display;
        ShowUnderTest::startPlayer(start);
    }

    // Watches the centre of the screen until the colours shown contain `wanted` in order.
    bool showsInTurn(const std::string& wanted, std::chrono::milliseconds timeout)
    {
        const std::string samples = sampleColours(x->width() / 2, x->height() / 2, timeout, [&](const std::string& s) {
            return sequenceOf(s, "?K").find(wanted) != std::string::npos;
        });
        seen = sequenceOf(samples, "?K");
        return seen.find(wanted) != std::string::npos;
    }

    // A real double-click in the middle of the screen ends the show with exit code 0.
    void doubleClickEndsPlayer()
    {
        ASSERT_TRUE(::doubleClickEndsPlayer(player, x->display(), x->width() / 2, x->height() / 2));
    }

    TempDir session;                // the session's home, temp and runtime folders
    std::unique_ptr<XServer> host;  // holds a nested server; x is the player's screen
    ChildProcess bus, services;
    std::string seen;  // colours seen by showsInTurn
};

// ---------------------------------------------------------------------------------------------
// No sound device, and either a bare kiosk session (an X server and nothing else) or a session
// with a runtime folder but no sound server in it.

struct QuietCase {
    const char* name;
    bool runtimeFolder;  // XDG_RUNTIME_DIR set (the session's own, where writing is fine)
};

class QuietSessionTest : public DesktopTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietSessionTest, WritesNothingStartsNothingAndPrintsNothing)
{
    makeShow();
    makeSessionFolders();
    const auto clipsBefore = contentsOf(folder.path());
    x = std::make_unique<XServer>(640, 360);
    std::vector<std::string> extra;
    if (GetParam().runtimeFolder) extra.push_back("XDG_RUNTIME_DIR=" + runtime());
    startPlayer(sessionEnvironment(extra), x->display());

    ASSERT_NE(waitForMainWindow(), 0u) << "the player showed no window";
    // Two full rounds: every clip, with its sound, opened twice.
    EXPECT_TRUE(showsInTurn("RGBRGB", 60s)) << "colours seen: " << seen;
    doubleClickEndsPlayer();

    EXPECT_EQ(readText(player.logPath()), "") << "the player wrote to standard output or error";
    EXPECT_EQ(joined(contentsOf(home())), "") << "written to the home folder";
    EXPECT_EQ(joined(contentsOf(tmp())), "") << "written to the temp folder";
    auto clipsAfter = contentsOf(folder.path());
    std::erase(clipsAfter, "lumiloop");
    EXPECT_EQ(joined(clipsAfter), joined(clipsBefore)) << "written to the clip folder";
    // A bus autolaunched for the player would carry the player's environment, its home included.
    EXPECT_EQ(joined(processesWithEnvironment("HOME=" + home())), "") << "left running after the player ended";
}

INSTANTIATE_TEST_SUITE_P(NoSoundDevice, QuietSessionTest,
                         ::testing::Values(QuietCase{"BareKiosk", false},
                                           QuietCase{"RuntimeFolderNoSoundServer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A desktop session: the idle services on a private session bus, mocked with python3-dbusmock.

struct IdleCase {
    const char* name;
    std::vector<std::string> services;  // as idle_services.py takes them
    bool busInRuntimeFolder;            // found at $XDG_RUNTIME_DIR/bus, with no address variable
    bool freedesktopHeld;               // org.freedesktop.ScreenSaver inhibited, then released
    bool gnomeHeld;                     // org.gnome.SessionManager inhibited, then released
};

// The application id the player gives the idle services: its desktop entry's name.
const std::string kAppId = "org.lumiloop.Lumiloop";

// A private session bus, and the mocked idle services on it.
class BusTest : public DesktopTest {
protected:
    // A dbus-daemon listening on `socket`; the address the player is given for it.
    std::string startBus(const std::string& socket)
    {
        ChildProcess::Options o;
        o.argv = {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket};
        o.logPath = logs.path() + "/dbus-daemon.log";
        bus = ChildProcess(o);
        EXPECT_TRUE(waitUntil(30s, [&] { return fs::exists(socket); })) << readText(o.logPath);
        return "DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket;
    }

    // idle_services.py with these services, logging into `logDir`, its cookies raised by `cookieBase`.
    ChildProcess startServices(const std::string& address, const std::string& logDir,
                               const std::vector<std::string>& which, int cookieBase = 0)
    {
        fs::create_directories(logDir);
        ChildProcess::Options o;
        o.argv = {"/usr/bin/python3", kIdleServices, logDir};
        o.argv.insert(o.argv.end(), which.begin(), which.end());
        o.environment = {address, "IDLE_COOKIE_BASE=" + std::to_string(cookieBase)};
        o.logPath = logDir + "/services.log";
        ChildProcess started(o);
        EXPECT_TRUE(waitUntil(60s, [&] { return readText(o.logPath).find("ready") != std::string::npos; }))
            << readText(o.logPath);
        return started;
    }

    static std::string serviceLog(const std::string& logDir, const char* service)
    {
        return readText(logDir + "/" + service + ".log");
    }
    std::string serviceLog(const char* service) const { return serviceLog(logs.path(), service); }
};

class IdleInhibitTest : public BusTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleInhibitTest, HoldsTheIdleServicesWhileTheShowPlaysAndReleasesThemAtTheEnd)
{
    const IdleCase& c = GetParam();
    makeShow();
    makeSessionFolders();
    const std::string socket = c.busInRuntimeFolder ? runtime() + "/bus" : session.path() + "/bus";
    const std::string address = startBus(socket);
    services = startServices(address, logs.path(), c.services);
    ASSERT_FALSE(HasFailure());

    x = std::make_unique<XServer>(640, 360);
    std::vector<std::string> extra = {"XDG_RUNTIME_DIR=" + runtime()};
    if (!c.busInRuntimeFolder) extra.push_back(address);
    startPlayer(sessionEnvironment(extra), x->display());
    ASSERT_NE(waitForMainWindow(), 0u) << "the player showed no window";

    // The show plays whatever the services do, and holds them while it plays.
    EXPECT_TRUE(showsInTurn("RGBR", 60s)) << "colours seen: " << seen;
    const std::string freedesktopInhibit = "Inhibit \"" + kAppId + "\" \"";
    const std::string gnomeInhibit = "Inhibit \"" + kAppId + "\" 0 \"";
    if (c.freedesktopHeld) {
        EXPECT_NE(serviceLog("org.freedesktop.ScreenSaver").find(freedesktopInhibit), std::string::npos)
            << serviceLog("org.freedesktop.ScreenSaver");
    }
    if (c.gnomeHeld) {
        const std::string log = serviceLog("org.gnome.SessionManager");
        EXPECT_NE(log.find(gnomeInhibit), std::string::npos) << log;
        EXPECT_NE(log.find("\" 8\n"), std::string::npos) << "not inhibited as idle (flag 8): " << log;
    }
    EXPECT_EQ(serviceLog("org.freedesktop.ScreenSaver").find("UnInhibit"), std::string::npos);
    EXPECT_EQ(serviceLog("org.gnome.SessionManager").find("Uninhibit"), std::string::npos);

    doubleClickEndsPlayer();
    EXPECT_EQ(serviceLog("org.freedesktop.ScreenSaver").find("UnInhibit 101") != std::string::npos, c.freedesktopHeld)
        << serviceLog("org.freedesktop.ScreenSaver");
    EXPECT_EQ(serviceLog("org.gnome.SessionManager").find("Uninhibit 202") != std::string::npos, c.gnomeHeld)
        << serviceLog("org.gnome.SessionManager");
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, IdleInhibitTest,
    ::testing::Values(IdleCase{"BothServices", {"freedesktop", "gnome"}, false, true, true},
                      IdleCase{"GnomeBusInTheRuntimeFolder", {"gnome"}, true, false, true},
                      IdleCase{"ScreenSaverServiceFails", {"failing-freedesktop", "gnome"}, false, false, true},
                      IdleCase{"NoIdleServiceOnTheBus", {}, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A session bus that accepts connections but never answers (its daemon stopped): the show
// starts at once and plays; once the bus answers the inhibit is taken; a double-click ends the
// show whether the bus answers or not.

struct HungBusCase {
    const char* name;
    bool busWakesUp;  // the daemon continues while the show plays
};

class HungBusTest : public BusTest, public ::testing::WithParamInterface<HungBusCase> {};

TEST_P(HungBusTest, TheShowStartsAtOnceAndTheInhibitFollowsTheBus)
{
    makeShow();
    makeSessionFolders();
    const std::string address = startBus(session.path() + "/bus");
    services = startServices(address, logs.path(), {"freedesktop", "gnome"});
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(kill(bus.pid(), SIGSTOP), 0);

    x = std::make_unique<XServer>(640, 360);
    startPlayer(sessionEnvironment({"XDG_RUNTIME_DIR=" + runtime(), address}), x->display());
    // The picture comes while the bus is still stopped: a call that waited for the bus would
    // hold the show for libdbus's 25 s default or for ever, past this generous limit.
    const auto started = Clock::now();
    const bool pictured = waitUntil(
        20s, [&] { return std::string("RGB").find(classify(x->pixel(320, 180))) != std::string::npos; }, 20ms);
    const auto firstPicture = Clock::now() - started;
    ASSERT_TRUE(pictured) << "no picture 20 s after the start with the session bus stopped; player running: "
                          << player.running() << ", exit status: " << player.exitStatus().value_or(-1);
    std::cout << "first picture " << std::chrono::duration_cast<std::chrono::milliseconds>(firstPicture).count()
              << " ms after the start, with the session bus stopped\n";
    EXPECT_TRUE(showsInTurn("RGBR", 60s)) << "colours seen: " << seen;
    const std::string inhibit = "Inhibit \"" + kAppId + "\"";

    if (GetParam().busWakesUp) {
        ASSERT_EQ(kill(bus.pid(), SIGCONT), 0);
        EXPECT_TRUE(waitUntil(30s, [&] {
            return serviceLog("org.freedesktop.ScreenSaver").find(inhibit) != std::string::npos &&
                   serviceLog("org.gnome.SessionManager").find(inhibit) != std::string::npos;
        })) << "not inhibited after the bus woke up: "
            << serviceLog("org.freedesktop.ScreenSaver") << serviceLog("org.gnome.SessionManager");
        EXPECT_TRUE(showsInTurn("RGB", 30s)) << "colours seen: " << seen;
        doubleClickEndsPlayer();
        EXPECT_TRUE(waitUntil(10s, [&] {
            return serviceLog("org.freedesktop.ScreenSaver").find("UnInhibit 101\n") != std::string::npos &&
                   serviceLog("org.gnome.SessionManager").find("Uninhibit 202\n") != std::string::npos;
        })) << "not released: " << serviceLog("org.freedesktop.ScreenSaver") << serviceLog("org.gnome.SessionManager");
    } else {
        doubleClickEndsPlayer();
        kill(bus.pid(), SIGCONT);
    }
}

INSTANTIATE_TEST_SUITE_P(StoppedBus, HungBusTest,
                         ::testing::Values(HungBusCase{"BusWakesUp", true}, HungBusCase{"BusStaysHung", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The login manager's idle lock, which idle daemons without a session service honour (swayidle):
// taken while the show plays, dropped when it ends, whether by a double-click or killed. A
// system bus that never answers holds up neither the show nor its end.

struct LogindCase {
    const char* name;
    bool busHung;     // the system bus's daemon is stopped for the whole show
    bool killed;      // the player is killed instead of ended with a double-click
};

class LogindLockTest : public BusTest, public ::testing::WithParamInterface<LogindCase> {};

TEST_P(LogindLockTest, TheIdleLockIsHeldWhileTheShowPlays)
{
    const LogindCase& c = GetParam();
    makeShow();
    makeSessionFolders();
    const std::string systemBus = "unix:path=" + session.path() + "/system-bus";
    startBus(session.path() + "/system-bus");
    ChildProcess::Options m;
    m.argv = {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
              LUMILOOP_E2E_DIR "/../sessions/logind_inhibitors.py"};
    m.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + systemBus};
    m.logPath = logs.path() + "/logind.log";
    ChildProcess logind(m);
    const auto blockInhibited = [&] {
        const std::string path = logs.path() + "/inhibited.txt";
        ChildProcess::Options o;
        o.argv = {"gdbus", "call", "--system", "--dest", "org.freedesktop.login1", "--object-path",
                  "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.freedesktop.login1.Manager", "BlockInhibited"};
        o.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + systemBus};
        o.logPath = path;
        ChildProcess call(o);
        return call.waitExit(10s) == 0 ? readText(path) : std::string("no answer");
    };
    ASSERT_TRUE(waitUntil(60s, [&] { return blockInhibited().find("<''>") != std::string::npos; }))
        << "the mocked logind did not come up: " << blockInhibited() << readText(m.logPath);
    if (c.busHung) {
        ASSERT_EQ(kill(bus.pid(), SIGSTOP), 0);
    }

    x = std::make_unique<XServer>(640, 360);
    startPlayer(sessionEnvironment({"XDG_RUNTIME_DIR=" + runtime(), "DBUS_SYSTEM_BUS_ADDRESS=" + systemBus}),
                x->display());
    ASSERT_NE(waitForMainWindow(), 0u) << "the player showed no window";
    EXPECT_TRUE(showsInTurn("RGBR", 60s)) << "colours seen: " << seen;
    if (c.busHung) {
        doubleClickEndsPlayer();
        // What the stopped bus still held for the ended player leads to no lock.
        kill(bus.pid(), SIGCONT);
        EXPECT_TRUE(waitUntil(10s, [&] { return blockInhibited().find("<''>") != std::string::npos; }))
            << "an idle lock outlived the show: " << blockInhibited();
        return;
    }
    EXPECT_TRUE(waitUntil(20s, [&] { return blockInhibited().find("idle") != std::string::npos; }))
        << "no idle lock while the show plays: " << blockInhibited();
    if (c.killed) {
        ASSERT_EQ(kill(player.pid(), SIGKILL), 0);
        player.waitExit(15s);
    } else {
        doubleClickEndsPlayer();
    }
    EXPECT_TRUE(waitUntil(10s, [&] { return blockInhibited().find("<''>") != std::string::npos; }))
        << "the idle lock outlived the show: " << blockInhibited();
}

INSTANTIATE_TEST_SUITE_P(SystemBus, LogindLockTest,
                         ::testing::Values(LogindCase{"EndedWithADoubleClick", false, false},
                                           LogindCase{"Killed", false, true},
                                           LogindCase{"BusHung", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The idle services change owner while the show plays: they restart, or start only after the
// show. Each new owner is asked; at the end each cookie goes back to the owner that issued it,
// and a cookie of an owner that has gone is never sent to the next one.

struct OwnerCase {
    const char* name;
    bool servicesAtStart;            // both services run when the show starts, and are then killed
    std::vector<std::string> later;  // the services started while the show plays
    bool laterScreenSaverGrants;     // the later org.freedesktop.ScreenSaver issues a cookie
};

class OwnerChangeTest : public BusTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnerChangeTest, EachNewOwnerIsAskedAndEachCookieGoesBackToItsOwner)
{
    const OwnerCase& c = GetParam();
    makeShow();
    makeSessionFolders();
    const std::string address = startBus(session.path() + "/bus");
    const std::string first = logs.path() + "/first";
    const std::string later = logs.path() + "/later";
    if (c.servicesAtStart) services = startServices(address, first, {"freedesktop", "gnome"});
    ASSERT_FALSE(HasFailure());

    x = std::make_unique<XServer>(640, 360);
    startPlayer(sessionEnvironment({"XDG_RUNTIME_DIR=" + runtime(), address}), x->display());
    ASSERT_NE(waitForMainWindow(), 0u) << "the player showed no window";
    ASSERT_TRUE(showsInTurn("RGB", 60s)) << "colours seen: " << seen;
    const std::string inhibit = "Inhibit \"" + kAppId + "\"";
    if (c.servicesAtStart) {
        ASSERT_TRUE(waitUntil(20s, [&] {
            return serviceLog(first, "org.freedesktop.ScreenSaver").find(inhibit) != std::string::npos &&
                   serviceLog(first, "org.gnome.SessionManager").find(inhibit) != std::string::npos;
        })) << serviceLog(first, "org.freedesktop.ScreenSaver") << serviceLog(first, "org.gnome.SessionManager");
        services.stop();
    }

    ChildProcess restarted = startServices(address, later, c.later, 1000);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(waitUntil(20s, [&] {
        return serviceLog(later, "org.freedesktop.ScreenSaver").find(inhibit) != std::string::npos &&
               serviceLog(later, "org.gnome.SessionManager").find(inhibit) != std::string::npos;
    })) << "the new owners were not asked: "
        << serviceLog(later, "org.freedesktop.ScreenSaver") << serviceLog(later, "org.gnome.SessionManager");
    EXPECT_TRUE(showsInTurn("RGB", 30s)) << "colours seen: " << seen;
    doubleClickEndsPlayer();

    EXPECT_TRUE(waitUntil(10s, [&] {
        return serviceLog(later, "org.gnome.SessionManager").find("Uninhibit 1202\n") != std::string::npos;
    })) << serviceLog(later, "org.gnome.SessionManager");
    const std::string screenSaver = serviceLog(later, "org.freedesktop.ScreenSaver");
    if (c.laterScreenSaverGrants) {
        EXPECT_NE(screenSaver.find("UnInhibit 1101\n"), std::string::npos) << screenSaver;
    } else {
        EXPECT_EQ(screenSaver.find("UnInhibit"), std::string::npos) << "released at an owner that issued nothing: "
                                                                    << screenSaver;
    }
    EXPECT_EQ(screenSaver.find("UnInhibit 101\n"), std::string::npos) << "an old cookie went to the new owner";
    EXPECT_EQ(serviceLog(later, "org.gnome.SessionManager").find("Uninhibit 202\n"), std::string::npos)
        << "an old cookie went to the new owner";
}

INSTANTIATE_TEST_SUITE_P(
    Services, OwnerChangeTest,
    ::testing::Values(OwnerCase{"Restarted", true, {"freedesktop", "gnome"}, true},
                      OwnerCase{"StartedAfterTheShow", false, {"freedesktop", "gnome"}, true},
                      OwnerCase{"RestartedScreenSaverRefuses", true, {"failing-freedesktop", "gnome"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// No X display to be had (the session is not ready, or the player may not use it): a clean exit
// with one line on standard error and EX_UNAVAILABLE, never an abort with a core dump.

enum class DisplayFault { NoDisplayVariable, NoServerThere, WrongAuthority };

struct DisplayCase {
    const char* name;
    DisplayFault fault;
};

class NoDisplayTest : public DesktopTest, public ::testing::WithParamInterface<DisplayCase> {
protected:
    // A display number no server uses now.
    static int freeDisplayNumber()
    {
        for (int n = 90; n < 400; ++n) {
            if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                return n;
        }
        return -1;
    }
};

TEST_P(NoDisplayTest, EndsWithOneLineAndExitCode69)
{
    makeSessionFolders();
    const int n = freeDisplayNumber();
    ASSERT_GT(n, 0);
    const std::string display = ":" + std::to_string(n);
    std::vector<std::string> extra;
    std::string playerDisplay;
    ChildProcess server;
    if (GetParam().fault == DisplayFault::NoServerThere) playerDisplay = display;
    if (GetParam().fault == DisplayFault::WrongAuthority) {
        // A server that admits only holders of its cookie; the player's authority file has another.
        const std::string good = logs.path() + "/good.xauth";
        const std::string wrong = logs.path() + "/wrong.xauth";
        ASSERT_EQ(runCommand({"xauth", "-f", good, "add", display, ".", "0123456789abcdef0123456789abcdef"}, ""), 0);
        ASSERT_EQ(runCommand({"xauth", "-f", wrong, "add", display, ".", "fedcba9876543210fedcba9876543210"}, ""), 0);
        ChildProcess::Options o;
        o.argv = {"Xvfb", display, "-auth", good, "-nolisten", "tcp", "-screen", "0", "640x360x24"};
        o.logPath = logs.path() + "/xvfb.log";
        server = ChildProcess(o);
        ASSERT_TRUE(waitUntil(30s, [&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); }))
            << readText(o.logPath);
        playerDisplay = display;
        extra.push_back("XAUTHORITY=" + wrong);
    }
    startPlayer(sessionEnvironment(extra), playerDisplay);
    const auto code = player.waitExit(30s);
    ASSERT_TRUE(code.has_value()) << "the player is still running";
    EXPECT_EQ(*code, 69) << "exit code (134 is an abort)";
    const std::string log = readText(player.logPath());
    EXPECT_EQ(log.rfind("lumiloop: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.back(), '\n') << log;
    server.stop();
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest,
                         ::testing::Values(DisplayCase{"NoDisplayVariable", DisplayFault::NoDisplayVariable},
                                           DisplayCase{"NoServerThere", DisplayFault::NoServerThere},
                                           DisplayCase{"WrongAuthority", DisplayFault::WrongAuthority}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// xscreensaver on a session without a bus: its own idle timer (one minute, its shortest) runs
// whatever the X server's screen saver does. The show keeps it from blanking past its timeout.

TEST_F(DesktopTest, XScreenSaverDoesNotBlankTheShow)
{
    makeShow();
    makeSessionFolders();
    writeFile(home() + "/.xscreensaver",
              "timeout: 0:01:00\ncycle: 0:00:00\nlock: False\nfade: False\nunfade: False\nmode: blank\n"
              "splash: False\ndpmsEnabled: False\n");
    x = std::make_unique<XServer>(640, 360);
    ChildProcess::Options o;
    o.argv = {"xscreensaver", "-no-splash"};
    o.display = x->display();
    o.environment = sessionEnvironment({});
    o.logPath = logs.path() + "/xscreensaver.log";
    windowManager = ChildProcess(o);
    // What xscreensaver says of the screen: "... blanked since ..." or "... non-blanked since ...".
    const auto state = [&] {
        const std::string path = logs.path() + "/state.txt";
        fs::remove(path);
        ChildProcess::Options q;
        q.argv = {"xscreensaver-command", "-time"};
        q.display = x->display();
        q.environment = sessionEnvironment({});
        q.logPath = path;
        ChildProcess query(q);
        query.waitExit(10s);
        return readText(path);
    };
    ASSERT_TRUE(waitUntil(30s, [&] { return state().find("non-blanked") != std::string::npos; }))
        << state() << readText(o.logPath);
    const auto idleSince = Clock::now();

    startPlayer(sessionEnvironment({}), x->display());
    ASSERT_NE(waitForMainWindow(), 0u) << "the player showed no window";
    ASSERT_TRUE(showsInTurn("RGB", 60s)) << "colours seen: " << seen;
    std::string said;
    const bool blanked = waitUntil(
        std::chrono::duration_cast<std::chrono::milliseconds>(idleSince + 90s - Clock::now()),
        [&] {
            said = state();
            return said.find("non-blanked") == std::string::npos || !player.running();
        },
        2s);
    EXPECT_FALSE(blanked) << "xscreensaver: " << said << readText(o.logPath);
    EXPECT_TRUE(showsInTurn("RGB", 30s)) << "colours seen: " << seen;
    doubleClickEndsPlayer();
    // The messages to xscreensaver cost no X errors and no noise.
    EXPECT_EQ(readText(player.logPath()), "");
}

// ---------------------------------------------------------------------------------------------
// The screen changes size while the show runs, as a TV coming back at another mode does:
// RandR mode changes on a resizeable Xephyr nested in Xvfb.

struct ResizeCase {
    const char* name;
    bool windowManager;
};

class ScreenChangeTest : public DesktopTest, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ScreenChangeTest, CoversTheNewScreenAndTheShowGoesOn)
{
    makeShow();
    makeSessionFolders();
    host = std::make_unique<XServer>(1280, 720);
    x = std::make_unique<XServer>(640, 360, host->display());
    if (GetParam().windowManager) {
        ASSERT_TRUE(startOpenbox(*x, windowManager, logs.path() + "/openbox.log"));
    }
    startPlayer(sessionEnvironment({}), x->display());
    const XWindow main = waitForMainWindow();
    ASSERT_NE(main, 0u) << "the player showed no window";
    ASSERT_TRUE(showsInTurn("RGB", 60s)) << "colours seen: " << seen;

    // Mode changes through RandR, as a TV or monitor makes them: larger, portrait, and the
    // output switched off and back on at another mode.
    struct Change {
        int w, h;
        bool offFirst;
    };
    for (const Change& change : {Change{1024, 768, false}, Change{480, 640, false}, Change{800, 600, true}}) {
        const int w = change.w, h = change.h;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (change.offFirst ? " after off" : ""));
        if (change.offFirst) {
            ASSERT_EQ(runCommand({"xrandr", "--output", "default", "--off"}, x->display()), 0);
        }
        ASSERT_EQ(runCommand({"xrandr", "--output", "default", "--mode", std::to_string(w) + "x" + std::to_string(h)},
                             x->display()),
                  0);
        const Rect screen{0, 0, w, h};
        std::optional<Rect> g;
        EXPECT_TRUE(waitUntil(20s, [&] { return (g = x->rootGeometry(main)) == screen; }))
            << "the window lies at " << (g ? toString(*g) : "?") << " instead of " << toString(screen);

        // The picture fills the new screen: corners and middle show the same clip colour.
        std::string grid;
        EXPECT_TRUE(waitUntil(20s,
                              [&] {
                                  grid.clear();
                                  for (const auto& [px, py] :
                                       {std::pair{0, 0}, std::pair{w - 1, 0}, std::pair{0, h - 1},
                                        std::pair{w - 1, h - 1}, std::pair{w / 2, h / 2}})
                                      grid += classify(x->pixel(px, py));
                                  return grid.find_first_not_of(grid[0]) == std::string::npos &&
                                         std::string("RGB").find(grid[0]) != std::string::npos;
                              }))
            << "colours at the corners and the middle: " << grid;
        EXPECT_TRUE(x->cursorHidden()) << "the pointer shows after the change";
        EXPECT_TRUE(showsInTurn("RGB", 30s)) << "the show stopped after the change; colours seen: " << seen;
    }
    doubleClickEndsPlayer();
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenChangeTest,
                         ::testing::Values(ResizeCase{"Bare", false}, ResizeCase{"WithWindowManager", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Scaled screens (a desktop's font DPI above 96, or Qt's own scale factor) on a busy login,
// where the window manager maps the show's window seconds after the player started: the first
// frame is decoded before the window is on the screen. Each start must bring the picture over
// the whole screen, with the pointer out of sight, and no crash.

struct ScaleCase {
    const char* name;
    int dpi;              // Xft.dpi in the screen's resources; 0 leaves it unset (96)
    const char* factor;   // QT_SCALE_FACTOR; empty leaves it unset
};

class ScaledScreenTest : public DesktopTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaledScreenTest, EveryStartCoversTheScreenWhenTheWindowIsMappedLate)
{
    constexpr int kStarts = 20;
    makeShow();
    makeSessionFolders();
    const int w = 400, h = 240;  // small, so that looking at every pixel is cheap
    x = std::make_unique<XServer>(w, h);
    if (GetParam().dpi) {
        writeFile(logs.path() + "/resources", "Xft.dpi: " + std::to_string(GetParam().dpi) + "\n");
        ASSERT_EQ(runCommand({"xrdb", "-nocpp", "-merge", logs.path() + "/resources"}, x->display()), 0);
    }
    ChildProcess::Options o;
    o.argv = {LUMILOOP_LATE_WM, "3"};
    o.display = x->display();
    o.logPath = logs.path() + "/late_wm.log";
    windowManager = ChildProcess(o);
    ASSERT_TRUE(waitUntil(30s, [&] { return readText(o.logPath).find("ready") != std::string::npos; }));

    std::vector<std::string> environment = sessionEnvironment({});
    if (*GetParam().factor) environment.push_back(std::string("QT_SCALE_FACTOR=") + GetParam().factor);
    for (int start = 1; start <= kStarts && !HasFailure(); ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        startPlayer(environment, x->display());
        // The whole screen shows one clip's colour: no pixel of the bare screen (magenta) is left.
        std::string colours;
        const bool covered = waitUntil(60s, [&] {
            if (!player.running()) return true;
            const Image screen = x->grab();
            colours.clear();
            for (const Rgb& p : screen.pixels) {
                const char c = classify(p);
                if (colours.find(c) == std::string::npos) colours += c;
            }
            return colours.size() == 1 && std::string("RGB").find(colours[0]) != std::string::npos;
        }, 100ms);
        ASSERT_TRUE(player.running()) << "the player ended with " << player.exitStatus().value_or(-1)
                                      << " before its picture covered the screen";
        ASSERT_TRUE(covered) << "colours on the screen: " << colours;
        EXPECT_EQ(x->pointer(), std::make_pair(w - 1, h - 1)) << "the pointer is not parked in the corner";
        EXPECT_TRUE(waitUntil(30s, [&] { return x->cursorHidden(); })) << "the pointer is still visible";
        player.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledScreenTest,
                         ::testing::Values(ScaleCase{"Dpi96", 96, ""}, ScaleCase{"Dpi120", 120, ""},
                                           ScaleCase{"Dpi192", 192, ""}, ScaleCase{"ScaleFactor2", 0, "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A Wayland session: weston with Xwayland, its output a window on Xvfb, so the test sees the
// composited screen as the user does. The desktop's background and panel are magenta.

TEST_F(DesktopTest, WaylandSessionShowsTheShowOverTheWholeScreen)
{
    makeShow();
    makeSessionFolders();
    const int w = 800, h = 600;
    x = std::make_unique<XServer>(w, h);
    writeFile(logs.path() + "/weston.ini",
              "[core]\nidle-time=0\n[shell]\nbackground-color=0xffff00ff\npanel-color=0xffff00ff\n"
              "panel-position=top\nlocking=false\nanimation=none\nstartup-animation=none\n");
    ChildProcess::Options o;
    o.argv = {"weston",
              "--backend=x11-backend.so",
              "--width=" + std::to_string(w),
              "--height=" + std::to_string(h),
              "--xwayland",
              "--socket=wayland-lumiloop",
              "--config=" + logs.path() + "/weston.ini",
              "--log=" + logs.path() + "/weston.log"};
    o.display = x->display();
    o.environment = {"XDG_RUNTIME_DIR=" + runtime(), "WAYLAND_DISPLAY"};
    o.logPath = logs.path() + "/weston.out";
    // weston names the display its Xwayland listens on; its desktop shows before the player
    // starts. Now and then, on a busy machine, weston's desktop shell never draws: weston is
    // then started once more, since that is weston's start and not the player's.
    std::string xwayland;
    bool desktopShown = false;
    for (int attempt = 0; attempt < 2 && !desktopShown; ++attempt) {
        windowManager.stop();
        std::filesystem::remove(logs.path() + "/weston.log");
        windowManager = ChildProcess(o);
        ASSERT_TRUE(waitUntil(30s,
                              [&] {
                                  const std::string log = readText(logs.path() + "/weston.log");
                                  const auto at = log.find("xserver listening on display ");
                                  if (at == std::string::npos) return false;
                                  xwayland = log.substr(at + 29, log.find('\n', at) - at - 29);
                                  return true;
                              }))
            << readText(logs.path() + "/weston.log") << readText(o.logPath);
        desktopShown = waitUntil(30s, [&] { return classify(x->pixel(w / 2, h / 2)) == 'M'; });
    }
    ASSERT_TRUE(desktopShown) << "weston's desktop did not show: " << readText(o.logPath)
                              << readText(logs.path() + "/weston.log");

    startPlayer(sessionEnvironment(
                    // The X11 client on Xwayland (a native client would be the session's choice).
                    {"XDG_RUNTIME_DIR=" + runtime(), "WAYLAND_DISPLAY=wayland-lumiloop", "XDG_SESSION_TYPE=wayland",
                     "LUMILOOP_PLATFORM=x11"}),
                xwayland);

    // The window is as large as the screen, at its top-left corner.
    std::string tree;
    EXPECT_TRUE(waitUntil(60s,
                          [&] {
                              const std::string path = logs.path() + "/tree.txt";
                              std::filesystem::remove(path);
                              ChildProcess::Options q;
                              q.argv = {"xwininfo", "-root", "-tree"};
                              q.display = xwayland;
                              q.logPath = path;
                              ChildProcess query(q);
                              query.waitExit(10s);
                              tree = readText(path);
                              return tree.find("\"Form1\"") != std::string::npos &&
                                     tree.find(std::to_string(w) + "x" + std::to_string(h) + "+0+0",
                                               tree.find("\"Form1\"")) != std::string::npos;
                          }))
        << "the player's window on Xwayland:\n"
        << tree;

    // The whole screen, panel included, shows the clips in turn and never the desktop.
    std::string grids;
    bool desktopBetween = false;
    EXPECT_TRUE(showsInTurn("RGBRG", 60s)) << "colours seen: " << seen;
    waitUntil(3s, [&] {
        std::string grid;
        for (int i = 0; i <= 4; ++i) {
            for (int j = 0; j <= 4; ++j)
                grid += classify(x->pixel(std::min(w - 1, i * w / 4), std::min(h - 1, j * h / 4)));
        }
        desktopBetween = desktopBetween || grid.find('M') != std::string::npos;
        grids += grid + " ";
        return false;
    });
    EXPECT_FALSE(desktopBetween) << "the desktop shows around or between clips: " << grids;

    // Over the picture the pointer is hidden: the square below its tip has the clip's colour.
    ASSERT_EQ(runCommand({"xdotool", "mousemove", "300", "200"}, x->display()), 0);
    std::string square;
    EXPECT_TRUE(waitUntil(10s,
                          [&] {
                              square.clear();
                              for (int dx = 0; dx < 16; dx += 3) {
                                  for (int dy = 0; dy < 16; dy += 3) square += classify(x->pixel(300 + dx, 200 + dy));
                              }
                              return square.find_first_not_of(square[0]) == std::string::npos &&
                                     std::string("RGB").find(square[0]) != std::string::npos;
                          }))
        << "the pointer shows over the picture: " << square;

    doubleClickEndsPlayer();
}

}  // namespace
