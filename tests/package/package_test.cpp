// SPDX-License-Identifier: GPL-2.0-or-later
// The installed Debian package, as a signage PC runs it: the files apt-get put in /usr, the
// launcher that plays a chosen folder, the autostart entry, and the systemd user units under a
// real user manager, all driven on a private Xvfb with xdotool and judged by the screen.
#include "e2e/Harness.h"
#include "package/UserManager.h"
#include "support/TestMedia.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kBin = "/usr/bin/";
const std::string kUnitDir = "/usr/lib/systemd/user/";
const std::vector<std::string> kUnits = {"lumiloop@.service",       "lumiloop-refresh@.service",
                                         "lumiloop-refresh@.path",  "lumiloop-refresh@.timer",
                                         "lumiloop-session.target", "lumiloop-display.service"};

bool sameBytes(const std::string& a, const std::string& b)
{
    return fs::exists(a) && fs::exists(b) && readText(a) == readText(b);
}

std::vector<std::string> leftovers(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".lumiloop", 0) == 0) names.push_back(name);
    }
    return names;
}

// True when the process has ended (a zombie that nobody has reaped yet counts as ended).
bool gone(pid_t pid)
{
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// ---------------------------------------------------------------------------------------------
// What apt-get installed.

TEST(InstalledPackage, IsTheOneThisBuildMade)
{
    const Output version = capture({"dpkg-query", "-W", "-f=${Version}", "lumiloop"});
    ASSERT_EQ(version.code, 0) << "the package is not installed (the installed_package fixture installs it): " << version.text;

    std::string deb;
    for (const auto& e : fs::directory_iterator(LUMILOOP_BUILD_DIR)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("lumiloop_", 0) == 0 && e.path().extension() == ".deb") deb = e.path().string();
    }
    ASSERT_FALSE(deb.empty()) << "no package in " << LUMILOOP_BUILD_DIR;
    // The package's version names the commit it was built from; the program's own stays first.
    EXPECT_EQ(version.text, trimmed(capture({"dpkg-deb", "-f", deb, "Version"}).text));
    EXPECT_EQ(version.text.rfind(std::string(LUMILOOP_VERSION) + "+git", 0), 0u) << version.text;
    TempDir unpacked;
    ASSERT_EQ(capture({"dpkg-deb", "-x", deb, unpacked.path()}).code, 0);
    std::vector<std::string> files = {"usr/bin/lumiloop",
                                      "usr/bin/lumiloop-folder",
                                      "usr/bin/lumiloop-refresh",
                                      "usr/bin/lumiloop-clips",
                                      "usr/bin/lumiloop-session",
                                      "usr/libexec/lumiloop/lumiloop-display-watch",
                                      "etc/xdg/autostart/org.lumiloop.Lumiloop-session.desktop",
                                      "etc/sway/config.d/60-lumiloop.conf"};
    for (const auto& unit : kUnits) files.push_back("usr/lib/systemd/user/" + unit);
    for (const auto& f : files)
        EXPECT_TRUE(sameBytes(unpacked.path() + "/" + f, "/" + f)) << "/" << f << " is not the one in " << deb;

    // Every library the player needs is there: the package's dependencies were right.
    const Output ldd = capture({"ldd", kBin + "lumiloop"});
    EXPECT_EQ(ldd.code, 0);
    EXPECT_EQ(ldd.text.find("not found"), std::string::npos) << ldd.text;
    EXPECT_EQ(capture({"dpkg", "--verify", "lumiloop"}).text, "");
}

TEST(InstalledPackage, DesktopEntryAndMetainfoPassTheirCheckers)
{
    for (const std::string entry : {"/usr/share/applications/org.lumiloop.Lumiloop.desktop",
                                    "/etc/xdg/autostart/org.lumiloop.Lumiloop-session.desktop"}) {
        const Output desktop = capture({"desktop-file-validate", entry});
        EXPECT_EQ(desktop.code, 0) << entry << ": " << desktop.text;
        EXPECT_EQ(desktop.text, "") << "warnings from desktop-file-validate for " << entry;
    }
    const Output meta =
        capture({"appstreamcli", "validate", "--no-net", "/usr/share/metainfo/org.lumiloop.Lumiloop.metainfo.xml"});
    EXPECT_EQ(meta.code, 0) << meta.text;
    EXPECT_TRUE(fs::exists("/usr/share/icons/hicolor/scalable/apps/org.lumiloop.Lumiloop.svg"));
}

TEST(InstalledPackage, UnitsPassSystemdVerification)
{
    // Verified as instances for a folder whose name needs escaping, as users enable them.
    TempDir dir;
    fs::create_directories(dir.path() + "/run");
    fs::permissions(dir.path() + "/run", fs::perms::owner_all);
    const std::string instance = "srv-shop\\x20window";
    std::vector<std::string> argv = {"env", "XDG_RUNTIME_DIR=" + dir.path() + "/run", "systemd-analyze", "--user",
                                     "verify"};
    for (const auto& unit : kUnits) {
        std::string named = unit;
        if (const auto at = named.find('@'); at != std::string::npos) named.insert(at + 1, instance);
        fs::create_symlink(kUnitDir + unit, dir.path() + "/" + named);
        argv.push_back(dir.path() + "/" + named);
    }
    const Output verify = capture(argv);
    EXPECT_EQ(verify.code, 0) << verify.text;
    EXPECT_EQ(verify.text, "") << "systemd-analyze has remarks";
}

// ---------------------------------------------------------------------------------------------
// The launcher refuses what cannot be a folder of clips, and leaves nothing behind.

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    int code;
    const char* says;
    bool lumiloopIsAFolder = false;
};

class LauncherRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LauncherRefusal, ExitsWithItsCodeAndWritesNothing)
{
    const RefusalCase& c = GetParam();
    TempDir folder;
    writeFile(folder.path() + "/notes.txt", "not a folder\n");
    if (c.lumiloopIsAFolder) fs::create_directory(folder.path() + "/lumiloop");
    std::vector<std::string> argv = {kBin + "lumiloop-folder"};
    for (const auto& a : c.arguments) {
        std::string arg = a;
        if (auto at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, folder.path());
        argv.push_back(arg);
    }
    const Output out = capture(argv, 20s);
    EXPECT_EQ(out.code, c.code) << out.text;
    EXPECT_NE(out.text.find(c.says), std::string::npos) << out.text;
    EXPECT_EQ(leftovers(folder.path()), std::vector<std::string>{});
    if (!c.lumiloopIsAFolder) {
        EXPECT_FALSE(fs::exists(folder.path() + "/lumiloop"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherRefusal,
    ::testing::Values(RefusalCase{"NoFolder", {}, 64, "usage"}, RefusalCase{"EmptyName", {""}, 64, "usage"},
                      RefusalCase{"TwoFolders", {"@", "@"}, 64, "usage"},
                      RefusalCase{"RootFolder", {"/"}, 64, "whole file system"},
                      RefusalCase{"DotsUpToRoot", {"@/../../../../../../../../.."}, 64, "whole file system"},
                      RefusalCase{"OptionLikeName", {"-rf"}, 64, "unknown option"},
                      RefusalCase{"TheInstalledPlayersFolder", {"/usr/bin"}, 64, "not a folder of clips"},
                      RefusalCase{"Missing", {"@/missing"}, 66, "not a folder"},
                      RefusalCase{"AFile", {"--", "@/notes.txt"}, 66, "not a folder"},
                      RefusalCase{"SomethingInTheWay", {"@"}, 73, "in the way", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Launcher, SaysWhenTheFolderCannotRunPrograms)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a noexec file system needs root";
    TempDir folder;
    // A private mount namespace: the noexec mount is seen by this command only.
    const Output out = capture({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs -o noexec tmpfs \"$1\" && exec " + kBin + "lumiloop-folder \"$1\"",
                                "sh", folder.path()});
    EXPECT_EQ(out.code, 73) << out.text;
    EXPECT_NE(out.text.find("does not run programs"), std::string::npos) << out.text;
}

// ---------------------------------------------------------------------------------------------
// Shows with the installed player on a private Xvfb.

class ShowTest : public ::testing::Test {
protected:
    void SetUp() override { x = std::make_unique<XServer>(kWidth, kHeight); }

    void TearDown() override
    {
        if (player.started() && HasFailure())
            std::cerr << "---- launcher output ----\n" << readText(player.logPath()) << "-------------------------\n";
        player.stop();
        x.reset();
    }

    char centre() const { return classify(x->pixel(kWidth / 2, kHeight / 2)); }

    // Waits until each colour of `sequence` has shown in the centre of the screen, in order.
    bool seesInOrder(
        const std::string& sequence, std::chrono::milliseconds timeout,
        const std::function<bool()>& alive = [] { return true; })
    {
        size_t next = 0;
        return waitUntil(
                   timeout,
                   [&] {
                       if (centre() == sequence[next]) ++next;
                       return next == sequence.size() || !alive();
                   },
                   30ms) &&
               next == sequence.size();
    }

    void doubleClick()
    {
        ASSERT_EQ(::doubleClick(x->display(), kWidth / 2, kHeight / 2), 0);
    }

    // A folder named so that unquoted use or word splitting would break it.
    std::string makeShowFolder(const TempDir& base)
    {
        const std::string folder = base.path() + "/shop \"window\" $HOME * back\\slash 100%";
        fs::create_directories(folder + "/more");
        makeSegmentedClip(folder + "/01-red.avi", {{'R', 1.0}}, 320, 240);
        makeSegmentedClip(folder + "/more/02-green.wmv", {{'G', 1.0}}, 320, 240);
        return folder;
    }

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;
    std::unique_ptr<XServer> x;
    TempDir logs;
    ChildProcess player;
};

// What is in the folder before the launcher runs, and whether the copy there must stay untouched.
struct CopyCase {
    const char* name;
    const char* existing;  // nullptr: none; "=": the installed player; else this text
};

class LauncherShow : public ShowTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(LauncherShow, PlaysTheFolderWithTheInstalledPlayerAndEndsOnADoubleClick)
{
    const CopyCase& c = GetParam();
    TempDir base;
    const std::string folder = makeShowFolder(base);
    const std::string copy = folder + "/lumiloop";
    if (c.existing && std::string(c.existing) == "=")
        fs::copy_file(kBin + "lumiloop", copy);
    else if (c.existing)
        writeFile(copy, c.existing);
    struct stat before {};
    const bool had = stat(copy.c_str(), &before) == 0;

    ChildProcess::Options o;
    o.argv = {kBin + "lumiloop-folder", folder};
    o.cwd = base.path();
    o.display = x->display();
    o.logPath = logs.path() + "/launcher.log";
    player = ChildProcess(o);
    // The launcher replaces itself with the copy: this process is the show.
    ASSERT_TRUE(seesInOrder("RGR", 60s, [&] { return player.running(); }))
        << "the folder's clips did not play; running: " << player.running();
    doubleClick();
    const auto code = player.waitExit(15s);
    ASSERT_TRUE(code.has_value()) << "still running 15 s after a double-click";
    EXPECT_EQ(*code, 0);

    EXPECT_TRUE(sameBytes(kBin + "lumiloop", copy)) << "the copy in the folder is not the installed player";
    EXPECT_TRUE(fs::status(copy).permissions() ==
                (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                 fs::perms::others_exec));
    struct stat after {};
    ASSERT_EQ(stat(copy.c_str(), &after), 0);
    if (had && std::string(c.existing) == "=") {
        EXPECT_EQ(after.st_ino, before.st_ino) << "an up-to-date copy was written again";
    }
    EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Copies, LauncherShow,
                         ::testing::Values(CopyCase{"NoneYet", nullptr}, CopyCase{"UpToDate", "="},
                                           CopyCase{"FromAnOlderVersion", "#!/bin/sh\nexit 3\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The autostart entry, started the way desktops start them (GLib's launcher), plays the folder.
TEST_F(ShowTest, AutostartEntryPlaysTheFolder)
{
    TempDir base, config;
    const std::string folder = makeShowFolder(base);
    const Output written = capture({"env", "XDG_CONFIG_HOME=" + config.path(), kBin + "lumiloop-folder", "--autostart",
                                    base.path() + "/./" + fs::path(folder).filename().string()});
    ASSERT_EQ(written.code, 0) << written.text;
    const std::string entry = config.path() + "/autostart/org.lumiloop.Lumiloop-folder.desktop";
    ASSERT_EQ(trimmed(written.text), entry);
    const Output valid = capture({"desktop-file-validate", entry});
    EXPECT_EQ(valid.code, 0) << valid.text;
    EXPECT_EQ(valid.text, "");

    ASSERT_EQ(capture({"gio", "launch", entry}, 30s, x->display()).code, 0);
    ASSERT_TRUE(seesInOrder("RGR", 60s)) << "the autostart entry did not play the folder";
    // gio does not wait for the show: find it by its window.
    pid_t show = 0;
    for (XWindow w : x->allWindows()) {
        if (x->viewable(w) && x->windowPid(w) > 0) show = x->windowPid(w);
    }
    ASSERT_GT(show, 0);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(show) + "/exe").string(), folder + "/lumiloop");
    doubleClick();
    EXPECT_TRUE(waitUntil(15s, [&] { return gone(show); })) << "the show did not end on a double-click";
}

// ---------------------------------------------------------------------------------------------
// The systemd user units under a real user manager.

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) result.push_back(line);
    return result;
}

// The show as a user service, from the login on: a user manager with the package's units and a
// session target, the show enabled and the session started, its first picture on the screen.
// Each step of the service's life is a test of its own from there.
class UserServiceTest : public ShowTest {
protected:
    void SetUp() override
    {
        ShowTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "a user manager in a private mount namespace needs root";
        folder = base.path() + "/shop window";
        fs::create_directories(folder);
        makeSegmentedClip(folder + "/01-red.avi", {{'R', 1.0}}, 320, 240);
        starts = base.path() + "/starts.log";

        manager = std::make_unique<UserManager>(base.path());
        waitReadyOrSkip(*manager);
        if (IsSkipped() || HasFatalFailure()) return;
        instance = trimmed(capture({"systemd-escape", "--path", folder}).text);
        show = "lumiloop@" + instance + ".service";
        refresh = "lumiloop-refresh@" + instance + ".service";

        // The test's session: a target bound to graphical-session.target, as desktops have; each
        // start and each reload of the show is logged with its process id (new clips reload a
        // running show); a short quiet period for the refresh.
        units = manager->config() + "/systemd/user";
        writeFile(units + "/test-session.target",
                  "[Unit]\nBindsTo=graphical-session.target\nBefore=graphical-session.target\n");
        fs::create_directories(units + "/lumiloop@.service.d");
        writeFile(units + "/lumiloop@.service.d/test.conf",
                  "[Service]\nExecStartPost=/bin/sh -c 'echo $MAINPID >> \"$1\"' sh " + starts +
                      "\nExecReload=/bin/sh -c 'echo $MAINPID >> \"$1\"' sh " + starts + "\n");
        fs::create_directories(units + "/lumiloop-refresh@.service.d");
        writeFile(units + "/lumiloop-refresh@.service.d/test.conf",
                  "[Service]\nEnvironment=LUMILOOP_QUIET_SECONDS=3\n");

        ASSERT_EQ(manager->systemctl({"set-environment", "DISPLAY=" + x->display()}).code, 0);
        const Output enabled = manager->systemctl({"enable", show});
        ASSERT_EQ(enabled.code, 0) << enabled.text;
        ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);

        // Login: the session starts, and the show with it.
        const Output login = manager->systemctl({"start", "test-session.target"});
        ASSERT_EQ(login.code, 0) << login.text;
        ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", show}).text;
        // The start is logged once the player has told the manager it is up.
        ASSERT_TRUE(waitUntil(10s, [&] { return !lines(readText(starts)).empty(); }))
            << "the show's start was not logged";
    }

    // The user manager goes first, with the show it runs, while its screen is still there.
    void TearDown() override
    {
        manager.reset();
        ShowTest::TearDown();
    }

    std::size_t startsLogged() const { return lines(readText(starts)).size(); }

    // A double-click ends the show: its process goes.
    void doubleClickEndsTheShow()
    {
        const std::string pid = manager->property(show, "MainPID");
        ASSERT_NE(pid, "0");
        doubleClick();
        ASSERT_TRUE(waitUntil(15s, [&] { return gone(std::stoi(pid)); })) << "the show did not end on a double-click";
    }

    TempDir base;
    std::string folder, starts, instance, show, refresh, units;
    std::unique_ptr<UserManager> manager;
};

TEST_F(UserServiceTest, StartsAtLoginWithItsRefreshWatching)
{
    EXPECT_EQ(startsLogged(), 1u);
    EXPECT_EQ(manager->property("lumiloop-refresh@" + instance + ".path", "ActiveState"), "active");
    EXPECT_EQ(manager->property("lumiloop-refresh@" + instance + ".timer", "ActiveState"), "active");
}

// Killed, crashed or terminated by someone else: it comes back.
TEST_F(UserServiceTest, ComesBackAfterDeath)
{
    std::size_t expectedStarts = 1;
    for (int sig : {SIGKILL, SIGSEGV, SIGTERM}) {
        const std::string pid = manager->property(show, "MainPID");
        ASSERT_NE(pid, "0");
        ASSERT_EQ(kill(std::stoi(pid), sig), 0);
        ++expectedStarts;
        ASSERT_TRUE(waitUntil(30s,
                              [&] {
                                  const auto now = manager->property(show, "MainPID");
                                  return now != pid && now != "0" && startsLogged() >= expectedStarts;
                              }))
            << "no restart after signal " << sig;
        EXPECT_TRUE(seesInOrder("R", 30s)) << "no picture after the restart from signal " << sig;
    }
    EXPECT_EQ(manager->property(show, "NRestarts"), "3");
}

// A sync that writes new clips, one slowly (about four seconds at a limited rate), ends in one
// restart after it has finished, and the new clips play.
TEST_F(UserServiceTest, ASyncOfNewClipsEndsInOneRestartAfterItHasFinished)
{
    TempDir staging;
    fs::create_directories(staging.path() + "/more");
    makeSegmentedClip(staging.path() + "/02-green.avi", {{'G', 1.0}}, 320, 240);
    makeSegmentedClip(staging.path() + "/more/03-blue.mpg", {{'B', 6.0}}, 640, 360);
    const auto bytes = fs::file_size(staging.path() + "/more/03-blue.mpg");
    const std::string rate = std::to_string(std::max<uintmax_t>(1, bytes / 1024 / 4));
    const Output sync = capture({"rsync", "-a", "--bwlimit=" + rate, staging.path() + "/", folder + "/"}, 120s);
    ASSERT_EQ(sync.code, 0) << sync.text;
    EXPECT_EQ(startsLogged(), 1u) << "restarted while the copy was still going";
    EXPECT_TRUE(waitUntil(60s, [&] { return startsLogged() >= 2; }))
        << "no restart after the sync; " << manager->systemctl({"status", refresh}).text;
    EXPECT_TRUE(seesInOrder("RGB", 60s)) << "the synced clips did not play";
    // Quiet for longer than the quiet period: still exactly one restart.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(startsLogged(), 2u);
}

// A stick mounted below the folder makes no file event: the timer finds it, with its clip, and
// the show restarts once. The timer looks every two seconds here instead of every minute.
TEST_F(UserServiceTest, AStickMountedBelowTheFolderIsFoundByTheTimer)
{
    TempDir stick;
    makeSegmentedClip(stick.path() + "/05-cyan.avi", {{'C', 1.0}}, 320, 240);
    fs::create_directories(folder + "/stick");
    fs::create_directories(units + "/lumiloop-refresh@.timer.d");
    writeFile(units + "/lumiloop-refresh@.timer.d/test.conf",
              "[Timer]\nOnActiveSec=\nOnUnitActiveSec=\nOnActiveSec=2s\nOnUnitActiveSec=2s\nAccuracySec=1s\n");
    ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
    ASSERT_EQ(manager->systemctl({"restart", "lumiloop-refresh@" + instance + ".timer"}).code, 0);
    std::this_thread::sleep_for(6s);  // the timer's first looks, with nothing new
    EXPECT_EQ(startsLogged(), 1u) << "restarted although the clips stayed the same";
    const Output mounted = manager->inNamespace({"mount", "--bind", stick.path(), folder + "/stick"});
    ASSERT_EQ(mounted.code, 0) << mounted.text;
    EXPECT_TRUE(waitUntil(60s, [&] { return startsLogged() >= 2; }))
        << "no restart after the mount; " << manager->systemctl({"status", refresh}).text;
    EXPECT_TRUE(seesInOrder("RC", 60s)) << "the clip on the mounted stick did not play";
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(startsLogged(), 2u);
}

// A double-click ends the show for good: the manager does not start it again.
TEST_F(UserServiceTest, ADoubleClickEndsTheShowForGood)
{
    doubleClickEndsTheShow();
    std::this_thread::sleep_for(6s);  // twice the restart delay
    EXPECT_EQ(manager->property(show, "ActiveState"), "inactive");
    EXPECT_EQ(manager->property(show, "Result"), "success");
    EXPECT_EQ(startsLogged(), 1u);
}

// New clips do not bring back a show that was ended on purpose.
TEST_F(UserServiceTest, NewClipsDoNotBringBackAShowEndedOnPurpose)
{
    doubleClickEndsTheShow();
    const std::string lastCheck = manager->property(refresh, "ExecMainStartTimestampMonotonic");
    makeSegmentedClip(folder + "/04-yellow.avi", {{'Y', 1.0}}, 320, 240);
    EXPECT_TRUE(waitUntil(60s, [&] {
        return manager->property(refresh, "ExecMainStartTimestampMonotonic") != lastCheck &&
               manager->property(refresh, "ActiveState") == "inactive";
    })) << "the folder's change was not looked at";
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(startsLogged(), 1u);
    EXPECT_EQ(manager->property(show, "ActiveState"), "inactive");
}

// A user manager with the package's units, for one test: each start of a show and each finished
// refresh run is logged, the refresh waits 2 s for quiet, and its timer looks every 2 s instead
// of every minute, so a test sees many timer runs in a few seconds.
class UnitsTest : public ShowTest {
protected:
    void SetUp() override
    {
        ShowTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "a user manager in a private mount namespace needs root";
        manager = std::make_unique<UserManager>(base.path());
        waitReadyOrSkip(*manager);
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string units = manager->config() + "/systemd/user";
        fs::create_directories(units + "/lumiloop@.service.d");
        writeFile(units + "/lumiloop@.service.d/test.conf",
                  "[Service]\nExecStartPost=/bin/sh -c 'echo \"%i $MAINPID\" >> \"$1\"' sh " + base.path() +
                      "/starts.log\nExecReload=/bin/sh -c 'echo \"%i $MAINPID\" >> \"$1\"' sh " + base.path() +
                      "/reloads.log\n");
        fs::create_directories(units + "/lumiloop-refresh@.service.d");
        writeFile(units + "/lumiloop-refresh@.service.d/test.conf",
                  "[Service]\nEnvironment=LUMILOOP_QUIET_SECONDS=2\n"
                  "ExecStartPost=/bin/sh -c 'echo \"%i\" >> \"$1\"' sh " +
                      base.path() + "/runs.log\n");
        fs::create_directories(units + "/lumiloop-refresh@.timer.d");
        writeFile(units + "/lumiloop-refresh@.timer.d/test.conf",
                  "[Timer]\nOnActiveSec=\nOnUnitActiveSec=\nOnActiveSec=2s\nOnUnitActiveSec=2s\nAccuracySec=1s\n");
        ASSERT_EQ(manager->systemctl({"set-environment", "DISPLAY=" + x->display()}).code, 0);
        ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
    }

    // A show of one red clip made in `folder`, started under the user manager and seen on
    // screen; its instance name. A failure is the test's.
    std::string startOneClipShow(const std::string& folder)
    {
        fs::create_directories(folder);
        makeSegmentedClip(folder + "/1.avi", {{'R', 1.0}}, 160, 120);
        const std::string i = instance(folder);
        EXPECT_EQ(manager->systemctl({"start", show(i)}).code, 0);
        EXPECT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", show(i)}).text;
        return i;
    }

    void TearDown() override
    {
        if (manager && HasFailure()) {
            std::cerr << "---- units ----\n"
                      << manager->systemctl({"status", "--all", "-n", "20", "lumiloop*"}).text
                      << "---- manager ----\n"
                      << readText(manager->log()) << "---------------\n";
        }
        manager.reset();
        ShowTest::TearDown();
    }

    std::string instance(const std::string& folder)
    {
        const Output escaped = capture({"systemd-escape", "--path", "--", folder});
        EXPECT_EQ(escaped.code, 0) << escaped.text;
        std::string name = escaped.text;
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }
    static std::string show(const std::string& instance) { return "lumiloop@" + instance + ".service"; }
    static std::string refresh(const std::string& instance) { return "lumiloop-refresh@" + instance + ".service"; }

    // Lines of a log that name this instance.
    size_t logged(const std::string& log, const std::string& instance)
    {
        size_t n = 0;
        for (const auto& line : lines(readText(base.path() + "/" + log)))
            if (line == instance || line.rfind(instance + " ", 0) == 0) ++n;
        return n;
    }
    size_t starts(const std::string& instance) { return logged("starts.log", instance); }
    size_t runs(const std::string& instance) { return logged("runs.log", instance); }
    size_t reloads(const std::string& instance) { return logged("reloads.log", instance); }

    // Where the show's main process runs from: the copy of the player in its folder.
    std::string exeOf(const std::string& unit)
    {
        const std::string pid = manager->property(unit, "MainPID");
        if (pid.empty() || pid == "0") return "";
        std::error_code error;
        return fs::read_symlink("/proc/" + pid + "/exe", error).string();
    }

    TempDir base;
    std::unique_ptr<UserManager> manager;
};

// Folder names that systemd would read as variables, and a name ending in a line break: each
// show plays its own folder, and the refresh, looking every 2 s, finds nothing to restart.
TEST_F(UnitsTest, FolderNamesWithDollarsAndLineBreaksPlayTheirOwnFolderAndStay)
{
    const std::vector<std::string> names = {"m${NOPE}", "b${PATH}", "h$$pid", "line break\n"};
    // "m" beside "m${NOPE}": what "${NOPE}" would come to.
    fs::create_directories(base.path() + "/m");
    makeSegmentedClip(base.path() + "/m/1.avi", {{'G', 1.0}}, 160, 120);
    std::vector<std::string> folders, instances;
    for (const auto& name : names) {
        folders.push_back(base.path() + "/" + name);
        fs::create_directories(folders.back());
        makeSegmentedClip(folders.back() + "/1.avi", {{'R', 1.0}}, 160, 120);
        instances.push_back(instance(folders.back()));
    }
    // One show per screen: each show on a display of its own, or each would take the screen over
    // from the one before.
    std::vector<std::unique_ptr<XServer>> screens;
    const std::string units = manager->config() + "/systemd/user";
    for (const auto& i : instances) {
        screens.push_back(std::make_unique<XServer>(160, 120));
        fs::create_directories(units + "/" + show(i) + ".d");
        writeFile(units + "/" + show(i) + ".d/display.conf",
                  "[Service]\nEnvironment=DISPLAY=" + screens.back()->display() + "\n");
    }
    ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
    for (const auto& i : instances) {
        const Output started = manager->systemctl({"start", "--no-block", show(i)});
        ASSERT_EQ(started.code, 0) << started.text;
    }
    for (size_t n = 0; n < names.size(); ++n) {
        const std::string unit = show(instances[n]);
        EXPECT_TRUE(waitUntil(60s, [&] { return manager->property(unit, "ActiveState") == "active"; }))
            << "the show of " << names[n] << " did not start: " << manager->property(unit, "ActiveState");
        EXPECT_EQ(exeOf(unit), folders[n] + "/lumiloop") << "the show of " << names[n] << " plays another folder";
    }
    EXPECT_FALSE(fs::exists(base.path() + "/m/lumiloop")) << "a show put its player into the folder m";
    // At least three timer runs each (three minutes of the installed timer): no restart.
    for (size_t n = 0; n < names.size(); ++n) {
        const size_t before = runs(instances[n]);
        EXPECT_TRUE(waitUntil(60s, [&] { return runs(instances[n]) >= before + 3; }))
            << "the refresh of " << names[n] << " did not run: "
            << manager->systemctl({"status", refresh(instances[n])}).text;
    }
    for (size_t n = 0; n < names.size(); ++n) {
        EXPECT_EQ(starts(instances[n]), 1u) << "the show of " << names[n] << " was restarted";
        EXPECT_EQ(manager->property(show(instances[n]), "ActiveState"), "active");
    }
}

// Links below the show's folder that the walk must enter once each.
struct LinkCase {
    const char* name;
    bool branching;  // two links at each of 18 levels to the next: 2^18 paths to the last folder
    bool root;       // a link to "/"
    // The start walks the folder twice (the refresh's record, the player's search): with a link
    // to "/" that is the whole file system, seconds each on a busy machine.
    std::chrono::seconds firstPicture, refreshRun;
};

class LinksTest : public UnitsTest, public ::testing::WithParamInterface<LinkCase> {};

// The show comes up in one walk, and a refresh run with the clips unchanged is one walk and ends.
TEST_P(LinksTest, ShowStartsAndARefreshRunEnds)
{
    const LinkCase& c = GetParam();
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/1.avi", {{'R', 1.0}}, 160, 120);
    if (c.branching) {
        const int levels = 18;
        for (int level = 0; level <= levels; ++level)
            fs::create_directories(folder + "/tree/" + std::to_string(level));
        for (int level = 0; level < levels; ++level) {
            for (const char* link : {"a", "b"})
                fs::create_directory_symlink("../" + std::to_string(level + 1),
                                             folder + "/tree/" + std::to_string(level) + "/" + link);
        }
    }
    if (c.root) fs::create_directory_symlink("/", folder + "/root");
    const std::string i = instance(folder);

    const auto start = Clock::now();
    ASSERT_EQ(manager->systemctl({"start", "--no-block", show(i)}).code, 0);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", show(i)}).text;
    const auto firstPicture = Clock::now() - start;
    EXPECT_LE(firstPicture, c.firstPicture)
        << "first picture after " << std::chrono::duration_cast<std::chrono::milliseconds>(firstPicture).count()
        << " ms";
    // A run started by hand (systemctl waits for it to end).
    const auto runStart = Clock::now();
    const Output run = manager->systemctl({"start", refresh(i)});
    const auto runTime = Clock::now() - runStart;
    EXPECT_EQ(run.code, 0) << run.text;
    EXPECT_LE(runTime, c.refreshRun) << "a refresh run took "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(runTime).count()
                                     << " ms";
    // Through "/" the walk also reaches the folder by /proc/PID/cwd of whatever runs there, a
    // list that changes with the processes: the refresh may restart the show then.
    if (!c.root) {
        EXPECT_EQ(starts(i), 1u);
    }
    EXPECT_EQ(manager->property(show(i), "NRestarts"), "0");
}

INSTANTIATE_TEST_SUITE_P(Cases, LinksTest,
                         ::testing::Values(LinkCase{"Branching", true, false, 5s, 5s},
                                           LinkCase{"BranchingAndRoot", true, true, 30s, 15s}),
                         [](const auto& info) { return std::string(info.param.name); });

// "no videos found in:" confirmed ends the show (code 0), and the box waits as long as the user
// takes, past the watchdog time. Clips copied in later start the show.
TEST_F(UnitsTest, ClipsArrivingInAFolderThatHadNoneStartTheShow)
{
    const std::string folder = base.path() + "/empty";
    fs::create_directories(folder);
    const std::string i = instance(folder);
    ASSERT_EQ(manager->systemctl({"start", "--no-block", show(i)}).code, 0);

    XWindow box = 0;
    ASSERT_TRUE(waitUntil(60s, [&] {
        x->pumpEvents();
        for (XWindow w : x->allWindows())
            if (x->viewable(w) && x->title(w) == "Lumiloop - lumiloop.org") box = w;
        return box != 0;
    })) << "no box; " << manager->systemctl({"status", show(i)}).text;
    const pid_t boxPid = x->windowPid(box);
    std::this_thread::sleep_for(12s);  // longer than the watchdog's 10 s
    EXPECT_EQ(manager->property(show(i), "MainPID"), std::to_string(boxPid)) << "the box did not stay";
    ASSERT_EQ(runCommand({"xdotool", "windowfocus", std::to_string(box)}, x->display(), 10s), 0);
    ASSERT_EQ(runCommand({"xdotool", "key", "Return"}, x->display(), 10s), 0);
    ASSERT_TRUE(waitUntil(15s, [&] { return manager->property(show(i), "ActiveState") == "inactive"; }))
        << manager->systemctl({"status", show(i)}).text;
    EXPECT_EQ(manager->property(show(i), "Result"), "success");
    // A few timer runs on the still empty folder change nothing.
    const size_t before = runs(i);
    ASSERT_TRUE(waitUntil(30s, [&] { return runs(i) >= before + 2; }));
    EXPECT_EQ(manager->property(show(i), "ActiveState"), "inactive");

    makeSegmentedClip(folder + "/1.avi", {{'B', 1.0}}, 160, 120);
    EXPECT_TRUE(seesInOrder("B", 60s)) << "the clip copied in did not start the show; "
                                       << manager->systemctl({"status", refresh(i)}).text;
    EXPECT_EQ(manager->property(show(i), "ActiveState"), "active");
}

// A folder where no clip opens: the show is up (it retries every few seconds), so the manager
// neither times its start out nor restarts it; each failure is written once, and the status
// says why nothing plays. The start timeout is shortened to 15 s here, so 40 s cover it twice
// and the watchdog's 10 s four times.
TEST_F(UnitsTest, AFolderOfBrokenClipsIsRetriedWithoutARestart)
{
    const std::string folder = base.path() + "/broken";
    fs::create_directories(folder);
    const std::vector<std::string> names = {"1-garbage.avi", "2-empty.mpg", "3-text.wmv"};
    writeFile(folder + "/" + names[0], std::string(4096, '\x5a'));
    writeFile(folder + "/" + names[1], "");
    writeFile(folder + "/" + names[2], "not a clip at all\n");
    const std::string units = manager->config() + "/systemd/user";
    const std::string errors = base.path() + "/show.err";
    writeFile(units + "/lumiloop@.service.d/broken.conf",
              "[Service]\nTimeoutStartSec=15s\nStandardError=append:" + errors + "\n");
    ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
    const std::string i = instance(folder);
    ASSERT_EQ(manager->systemctl({"start", "--no-block", show(i)}).code, 0);

    EXPECT_TRUE(waitUntil(60s, [&] { return manager->property(show(i), "ActiveState") == "active"; }))
        << manager->systemctl({"status", show(i)}).text;
    const std::string pid = manager->property(show(i), "MainPID");
    std::this_thread::sleep_for(40s);
    EXPECT_EQ(manager->property(show(i), "ActiveState"), "active");
    EXPECT_EQ(manager->property(show(i), "MainPID"), pid) << "the show was restarted";
    EXPECT_EQ(manager->property(show(i), "NRestarts"), "0");
    EXPECT_NE(manager->property(show(i), "StatusText").find("no clip could be opened, retrying"), std::string::npos)
        << manager->systemctl({"status", show(i)}).text;
    EXPECT_NE(manager->systemctl({"status", show(i)}).text.find("no clip could be opened"), std::string::npos);
    const std::string written = readText(errors);
    for (const auto& name : names) {
        size_t count = 0;
        for (const auto& line : lines(written))
            if (line.find(name) != std::string::npos) ++count;
        EXPECT_EQ(count, 1u) << name << " in:\n" << written;
    }
}

// Ten other files written half a second apart start the refresh ten times: the path unit keeps
// watching, and a clip copied after them plays within 15 s. The timer looks only once a minute
// here, as installed, so the path unit alone can see the clip in time.
TEST_F(UnitsTest, ABurstOfOtherFilesKeepsTheFolderWatched)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/1.avi", {{'R', 1.0}}, 160, 120);
    const std::string i = instance(folder);
    const std::string units = manager->config() + "/systemd/user";
    fs::create_directories(units + "/lumiloop-refresh@" + i + ".timer.d");
    writeFile(units + "/lumiloop-refresh@" + i + ".timer.d/slow.conf",
              "[Timer]\nOnActiveSec=\nOnUnitActiveSec=\nOnActiveSec=1min\nOnUnitActiveSec=1min\n");
    ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
    ASSERT_EQ(manager->systemctl({"start", show(i)}).code, 0);
    ASSERT_TRUE(seesInOrder("R", 60s)) << manager->systemctl({"status", show(i)}).text;
    const std::string path = "lumiloop-refresh@" + i + ".path";
    ASSERT_EQ(manager->property(path, "ActiveState"), "active");

    for (int n = 0; n < 10; ++n) {
        writeFile(folder + "/note-" + std::to_string(n) + ".txt", "not a clip\n");
        std::this_thread::sleep_for(500ms);
    }
    // Let the runs the burst started end.
    ASSERT_TRUE(waitUntil(60s, [&] { return manager->property(refresh(i), "ActiveState") != "activating"; }));
    EXPECT_EQ(manager->property(path, "ActiveState"), "active")
        << manager->systemctl({"status", path}).text;

    TempDir staging;
    makeSegmentedClip(staging.path() + "/2.avi", {{'B', 1.0}}, 160, 120);
    fs::copy_file(staging.path() + "/2.avi", folder + "/.2.avi.part");
    fs::rename(folder + "/.2.avi.part", folder + "/2.avi");
    EXPECT_TRUE(seesInOrder("B", 15s)) << "the clip copied after the burst did not play within 15 s; "
                                       << manager->systemctl({"status", path, refresh(i)}).text;
}

// New clips reach a running show without the desktop: from the copy until the new clip is on
// screen, no sample of the screen's centre shows the root window's colour (magenta) or black.
// The show stays the same process: its list is reloaded.
TEST_F(UnitsTest, NewClipsReachTheShowWithoutTheDesktop)
{
    const std::string folder = base.path() + "/show";
    const std::string i = startOneClipShow(folder);
    ASSERT_FALSE(HasFailure());
    const std::string pid = manager->property(show(i), "MainPID");

    for (const char* colour : {"B", "G"}) {
        TempDir staging;
        const std::string name = std::string(colour == std::string("B") ? "2" : "3") + ".avi";
        makeSegmentedClip(staging.path() + "/" + name, {{colour[0], 1.0}}, 160, 120);
        fs::copy_file(staging.path() + "/" + name, folder + "/." + name + ".part");
        fs::rename(folder + "/." + name + ".part", folder + "/" + name);
        std::string seen;
        const bool shown = waitUntil(
            60s,
            [&] {
                const char c = centre();
                if (seen.empty() || seen.back() != c) seen += c;
                return c == colour[0];
            },
            5ms);
        EXPECT_TRUE(shown) << "the new clip did not play; " << manager->systemctl({"status", show(i)}).text;
        EXPECT_EQ(seen.find('M'), std::string::npos) << "the desktop showed: " << seen;
        EXPECT_EQ(seen.find('K'), std::string::npos) << "black showed: " << seen;
    }
    EXPECT_EQ(manager->property(show(i), "MainPID"), pid) << "the show was restarted";
    EXPECT_EQ(reloads(i), 2u);
}

// A player that stops answering (stopped with SIGSTOP) is killed by the watchdog, and the show is
// back within the watchdog time and the restart delay.
TEST_F(UnitsTest, WatchdogRestartsAHungPlayer)
{
    const std::string i = startOneClipShow(base.path() + "/show");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(manager->property(show(i), "WatchdogUSec"), "10s");

    const std::string pid = manager->property(show(i), "MainPID");
    ASSERT_NE(pid, "0");
    ASSERT_EQ(kill(std::stoi(pid), SIGSTOP), 0);
    const auto stopped = Clock::now();
    const bool back = waitUntil(60s, [&] {
        const std::string now = manager->property(show(i), "MainPID");
        return now != pid && now != "0" && manager->property(show(i), "ActiveState") == "active";
    });
    const auto took = Clock::now() - stopped;
    if (!back) kill(std::stoi(pid), SIGKILL);
    ASSERT_TRUE(back) << "the hung player was not replaced";
    // 10 s watchdog + the restart delay (0.1 s) + the start, with room for a busy machine.
    EXPECT_LE(took, 20s) << "back after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms";
    EXPECT_TRUE(gone(std::stoi(pid)));
    EXPECT_TRUE(seesInOrder("R", 30s));
    EXPECT_EQ(manager->property(show(i), "NRestarts"), "1");
}

}  // namespace
