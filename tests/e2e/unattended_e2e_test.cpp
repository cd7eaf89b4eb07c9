// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: the show on a screen nobody watches over. A window manager's close request (Alt+F4,
// `wmctrl -c`) does not end it, only the double-click does; a window destroyed by another X
// client ends the player with a code a service restarts, instead of decoding on in the dark; and
// the show's folder cannot plant Qt plugins (a library named like one, a qt.conf) into the player.
#include "e2e/Harness.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// What the player ends with when its window was destroyed by another program.
constexpr int kExitWindowGone = 75;

class UnattendedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeClip({.path = folder.path() + "/1.avi", .colour = "red", .width = 320, .height = 180, .seconds = 2});
        makeClip({.path = folder.path() + "/2.mpg", .colour = "lime", .width = 320, .height = 180, .seconds = 2});
        makeClip({.path = folder.path() + "/3.wmv", .colour = "blue", .width = 320, .height = 180, .seconds = 2});
    }

    void TearDown() override
    {
        if (HasFailure()) printLogs(logs.path());
        player.stop();
        windowManager.stop();
        x.reset();
    }

    void startScreen(bool withWindowManager)
    {
        x = std::make_unique<XServer>(kWidth, kHeight);
        if (!withWindowManager) return;
        ASSERT_TRUE(startOpenbox(*x, windowManager, logs.path() + "/openbox.log"));
    }

    // The executable copied into the clip folder, started there by `wrapper` (none: itself).
    void startPlayer(const std::vector<std::string>& wrapper = {}, const std::vector<std::string>& environment = {},
                     const std::string& cwd = "/")
    {
        exe = copyPlayer(LUMILOOP_EXECUTABLE, folder.path(),
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
        ChildProcess::Options o;
        o.argv = wrapper.empty() ? launcherWords() : wrapper;
        o.argv.push_back(exe);
        o.display = x->display();
        o.logPath = logs.path() + "/player.log";
        o.environment = environment;
        o.cwd = cwd;
        player = ChildProcess(o);
    }

    char centre() const { return classify(x->pixel(kWidth / 2, kHeight / 2)); }
    static bool clipColour(char c) { return c == 'R' || c == 'G' || c == 'B'; }

    // Waits until the show's picture covers the screen's middle, under one generous limit.
    ::testing::AssertionResult showPlays()
    {
        if (waitUntil(60s, [&] { return clipColour(centre()) || !player.running(); }) && player.running())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no picture of the show; player running: " << player.running()
                                             << ", exit " << player.exitStatus().value_or(-1);
    }

    // The show goes on: with the player running all along, the screen shows `changes` more
    // changes of clip colour (each clip lasts 2 s, so this takes a few clips' time).
    ::testing::AssertionResult showGoesOn(int changes)
    {
        char last = centre();
        int seen = 0;
        const bool done = waitUntil(60s, [&] {
            if (!player.running()) return true;
            const char now = centre();
            if (clipColour(now) && now != last) {
                ++seen;
                last = now;
            }
            return seen >= changes;
        }, 20ms);
        if (done && player.running()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the show did not go on: " << seen << " of " << changes
                                             << " clip changes seen; player running: " << player.running()
                                             << ", exit " << player.exitStatus().value_or(-1);
    }

    // The player's window, as the window manager and other clients see it.
    XWindow playerWindow()
    {
        XWindow found = 0;
        waitUntil(30s, [&] {
            const auto windows = x->viewableOfPid(player.pid());
            if (!windows.empty()) found = windows.front();
            return found != 0;
        });
        return found;
    }

    TempDir folder;
    TempDir logs;
    std::string exe;
    std::unique_ptr<XServer> x;
    ChildProcess windowManager;
    ChildProcess player;
};

// ---------------------------------------------------------------------------------------------
// A window manager's close request is no double-click: the show plays on, and the double-click
// still ends it with code 0.

struct CloseRequest {
    const char* name;
    // The command that asks the window manager to close the window; "{}" is the window's id.
    std::vector<std::string> argv;
};

void PrintTo(const CloseRequest& c, std::ostream* os)
{
    *os << c.name;
}

class CloseRequestTest : public UnattendedTest, public ::testing::WithParamInterface<CloseRequest> {};

TEST_P(CloseRequestTest, DoesNotEndTheShow)
{
    startScreen(true);
    startPlayer();
    ASSERT_TRUE(showPlays());
    const XWindow window = playerWindow();
    ASSERT_NE(window, 0u) << "the player's window was not found";
    // The window has the keyboard focus, as at a signage PC where someone presses keys.
    runCommand({"xdotool", "windowactivate", "--sync", std::to_string(window)}, x->display(), 10s);

    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> argv = GetParam().argv;
        for (auto& word : argv) {
            if (word == "{}") word = std::to_string(window);
        }
        ASSERT_EQ(runCommand(argv, x->display(), 20s), 0) << GetParam().name << " could not be sent";
        ASSERT_TRUE(showGoesOn(2)) << "after " << GetParam().name << " (round " << round + 1 << ")";
    }
    EXPECT_EQ(x->viewableOfPid(player.pid()).size(), 1u) << "the show's window is no longer on the screen";
    ASSERT_TRUE(doubleClickEndsPlayer(player, x->display(), kWidth / 2, kHeight / 2));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, CloseRequestTest,
                         ::testing::Values(CloseRequest{"AltF4", {"xdotool", "key", "alt+F4"}},
                                           CloseRequest{"WmctrlClose", {"wmctrl", "-i", "-c", "{}"}},
                                           // Not a close, but it would leave the desktop showing.
                                           CloseRequest{"Minimize", {"xdotool", "windowminimize", "{}"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Another X client destroys the show's window: the player does not decode on in the dark, it
// ends with a code that is neither a double-click's (0) nor one a service would not retry.

class WindowDestroyedTest : public UnattendedTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowDestroyedTest, EndsThePlayerWithACodeToRestart)
{
    startScreen(GetParam());
    startPlayer();
    ASSERT_TRUE(showPlays());
    const XWindow window = playerWindow();
    ASSERT_NE(window, 0u) << "the player's window was not found";
    ASSERT_EQ(runCommand({"xdotool", "windowclose", std::to_string(window)}, x->display(), 20s), 0);
    const auto code = player.waitExit(60s);
    ASSERT_TRUE(code.has_value()) << "the player plays on with its window gone";
    EXPECT_EQ(*code, kExitWindowGone);
    EXPECT_NE(readText(player.logPath()).find("window was destroyed"), std::string::npos)
        << "the journal is not told why the show ended";
}

INSTANTIATE_TEST_SUITE_P(Screen, WindowDestroyedTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "UnderOpenbox" : "Bare"; });

// ---------------------------------------------------------------------------------------------
// The show's folder holds files named like Qt's plugins (platforms, image formats, styles,
// platform themes, icon engines, input contexts) and a qt.conf that points Qt's plugins into
// another folder that holds them too. The player plays (its platform plugin comes from Qt's
// installed folder) and opens none of them; the same with QT_PLUGIN_PATH naming the show folder
// (as a relative and an absolute path).

TEST_F(UnattendedTest, PluginsAreNeverLoadedFromTheShowFolder)
{
    if (const char* launcher = std::getenv("LUMILOOP_E2E_LAUNCHER"); launcher && *launcher)
        GTEST_SKIP() << "strace cannot follow the player through " << launcher;
    TempDir planted;
    const std::vector<std::pair<std::string, std::string>> plugins = {
        {"platforms", "libqxcb.so"},           {"platforms", "libqoffscreen.so"},
        {"imageformats", "libqjpeg.so"},       {"styles", "libqfusion.so"},
        {"platformthemes", "libqgtk3.so"},     {"platformthemes", "libqxdgdesktopportal.so"},
        {"iconengines", "libqsvgicon.so"},     {"platforminputcontexts", "libibusplatforminputcontextplugin.so"},
        {"xcbglintegrations", "libqxcb-glx-integration.so"}, {"", "libqxcb.so"}};
    for (const std::string& root : {folder.path(), planted.path()}) {
        for (const auto& [kind, name] : plugins) {
            const std::string dir = kind.empty() ? root : root + "/" + kind;
            fs::create_directories(dir);
            writeFile(dir + "/" + name, "not a library\n");
        }
    }
    const std::string conf = "[Paths]\nPrefix=" + planted.path() + "\nPlugins=" + planted.path() + "\n";
    writeFile(folder.path() + "/qt.conf", conf);
    writeFile(folder.path() + "/qt6.conf", conf);

    startScreen(false);
    const std::string trace = logs.path() + "/strace.txt";
    // Started in the show folder, so that the relative "." names it too.
    startPlayer({"strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace},
                {"QT_PLUGIN_PATH=.:" + folder.path()}, folder.path());
    ASSERT_TRUE(showPlays());
    ASSERT_TRUE(showGoesOn(1));
    player.stop();

    std::ifstream lines(trace);
    ASSERT_TRUE(lines) << "no strace output";
    int opens = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("open") == std::string::npos) continue;
        ++opens;
        for (const std::string& root : {folder.path(), planted.path()}) {
            const auto at = line.find("\"" + root + "/");
            if (at == std::string::npos) continue;
            const std::string path = line.substr(at + 1, line.find('"', at + 1) - at - 1);
            const bool library = path.size() > 3 && path.compare(path.size() - 3, 3, ".so") == 0;
            const std::string name = fs::path(path).filename().string();
            EXPECT_FALSE(library || name == "qt.conf" || name == "qt6.conf") << "opened: " << line;
        }
    }
    EXPECT_GT(opens, 0) << "strace saw no opens at all";
}

}  // namespace
