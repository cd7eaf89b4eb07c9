// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end, the window and the screen: the "no videos" box, covering the screen, the pointer,
// staying above other windows, one show per screen, the screen kept awake, and input.
#include "e2e/PlayerTest.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Without clips: the "no videos" box, OK ends with code 0, the main window never shows.

struct NoClipsCase {
    const char* name;
    std::vector<std::string> files;  // relative paths; folders end in "/"
    std::vector<std::string> arguments;
};

class NoClipsTest : public PlayerTest, public ::testing::WithParamInterface<NoClipsCase> {};

TEST_P(NoClipsTest, ShowsTheNoVideosBoxAndEndsWithCodeZeroOnOk)
{
    for (const auto& f : GetParam().files) {
        const std::string path = folder.path() + "/" + f;
        if (f.back() == '/')
            fs::create_directories(path);
        else {
            fs::create_directories(fs::path(path).parent_path());
            writeFile(path, "not looked at\n");
        }
    }
    startScreen(1024, 768, false);
    startPlayer(GetParam().arguments);

    const XWindow box = waitForBox(30s);
    ASSERT_NE(box, 0u) << "no window titled \"" << kTitle << "\" appeared; player running: " << player.running();
    const auto g = x->rootGeometry(box);
    ASSERT_TRUE(g.has_value());
    // Without a window manager Qt leaves room for a title bar it guesses at (40 px), so the box
    // itself sits a little above the middle.
    EXPECT_NEAR(g->x + g->width / 2, W / 2, 50) << "the box is not centred: " << toString(*g);
    EXPECT_NEAR(g->y + g->height / 2, H / 2, 50) << "the box is not centred: " << toString(*g);
    EXPECT_TRUE(mainWindows().empty()) << "a main window is visible beside the box";

    confirmBox(box);
    const auto code = player.waitExit(15s);
    ASSERT_TRUE(code.has_value()) << "the player did not end after OK";
    EXPECT_EQ(*code, 0);

    x->pumpEvents();
    for (const auto& m : x->maps()) {
        if (m.title.empty()) {
            // Gone before its title could be read (the box closes at once on Return): judge it
            // by the size it was created with, which is never the main window's.
            EXPECT_FALSE((m.width == W && m.height == H) || (m.width == 963 && m.height == 525))
                << "a window the size of the main window was mapped (window " << m.window << ")";
            continue;
        }
        EXPECT_EQ(m.title, kTitle) << "a window other than the box was mapped (window " << m.window << ", pid " << m.pid
                                   << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, NoClipsTest,
    ::testing::Values(NoClipsCase{"EmptyFolder", {}, kStrayArguments},
                      NoClipsCase{"OnlyOtherNames",
                                  {"a.mp4", "clip.mpeg", "clipavi", "b.avi.txt", "song.wma", "trailer.avi/",
                                   ".cache/x.avi", "sub/.hidden/y.wmv", "sub/readme.txt"},
                                  kStrayArguments},
                      // Toolkit options on the command line are arguments like any other: ignored.
                      NoClipsCase{
                          "ToolkitOptionsGiven", {}, {"-platform", "offscreen", "-qwindowtitle", "Other", "-reverse"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// With a clip: covering the screen, the parked and hidden pointer, the double-click.

struct ScreenCase {
    const char* name;
    int width, height;
    bool windowManager;
};

class ScreenTest : public PlayerTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenTest, CoversTheScreenBorderlessWithThePointerParkedAndHidden)
{
    // One clip, blue with a white end: it plays over and over.
    makeSegmentedClip(folder.path() + "/clip.avi", {{'B', 1.2}, {'W', 0.4}}, 320, 240);
    startScreen(GetParam().width, GetParam().height, GetParam().windowManager);
    startPlayer();

    const XWindow main = waitForMainWindow();
    ASSERT_NE(main, 0u) << "the player showed no window; running: " << player.running();
    x->pumpEvents();

    const Rect screen{0, 0, W, H};
    std::optional<Rect> g;
    EXPECT_TRUE(waitUntil(10s, [&] { return (g = x->rootGeometry(main)) == screen; }))
        << "the window lies at " << (g ? toString(*g) : "?") << " instead of " << toString(screen);
    const XWindow top = x->topLevelOf(main);
    EXPECT_EQ(x->rootGeometry(top), screen) << "the window's frame is not the screen: borders or an offset";
    if (GetParam().windowManager) {
        for (long extent : x->frameExtents(main))
            EXPECT_EQ(extent, 0) << "the window manager draws a border around the window";
    }

    // The pointer went to the bottom-right pixel before the window first appeared.
    ASSERT_TRUE(x->firstCornerMotion().has_value()) << "the pointer never moved to the bottom-right corner";
    ASSERT_TRUE(x->firstMapOf(top).has_value());
    EXPECT_LT(*x->firstCornerMotion(), *x->firstMapOf(top)) << "the pointer was parked after the window showed";
    EXPECT_EQ(x->pointer(), std::make_pair(W - 1, H - 1));
    EXPECT_TRUE(waitUntil(30s, [&] { return x->cursorHidden(); })) << "the pointer is still visible";

    // Nothing of the bare (magenta) screen shows: every point of a grid, corners included,
    // has the same colour, the clip's.
    std::string grid;
    EXPECT_TRUE(waitUntil(20s,
                          [&] {
                              grid.clear();
                              for (int i = 0; i <= 4; ++i)
                                  for (int j = 0; j <= 4; ++j)
                                      grid += colourAt(std::min(W - 1, i * W / 4), std::min(H - 1, j * H / 4));
                              return grid.find_first_not_of(grid[0]) == std::string::npos &&
                                     (grid[0] == 'B' || grid[0] == 'W');
                          }))
        << "colours over the screen: " << grid;

    const std::string runs = sampleColours(W / 2, H / 2, 60s, [](const std::string& samples) {
        return sequenceOf(samples, "?K").find("BWBWB") != std::string::npos;
    });
    EXPECT_NE(sequenceOf(runs, "?K").find("BWBWB"), std::string::npos)
        << "the only clip did not play again and again; samples: " << describe(runs);

    doubleClickEndsPlayer(W / 2, H / 2);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenTest,
                         ::testing::Values(ScreenCase{"Bare1024x768", 1024, 768, false},
                                           ScreenCase{"Openbox1280x720", 1280, 720, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerTest, StaysAboveAnActivatedWindow)
{
    makeClip({folder.path() + "/clip.wmv", "0x0000FF", 320, 240, 2.0});
    startScreen(1024, 768, true);
    startPlayer();
    const XWindow main = waitForMainWindow();
    ASSERT_NE(main, 0u) << "the player showed no window";
    ASSERT_TRUE(waitUntil(30s, [&] { return x->cursorHidden(); })) << "the show did not start";

    const XWindow logo = openXlogo();
    ASSERT_NE(logo, 0u) << "xlogo did not appear (is x11-apps installed?)";
    // The show takes the focus back as soon as another program's window has it, so xlogo may be
    // the active window for a moment only: the window manager must have taken the requests.
    ASSERT_EQ(runCommand({"xdotool", "windowactivate", std::to_string(logo)}, x->display(), 10s), 0)
        << "xlogo could not be activated";
    ASSERT_EQ(runCommand({"xdotool", "windowraise", std::to_string(logo)}, x->display(), 10s), 0)
        << "xlogo could not be raised";

    const auto logoRect = x->rootGeometry(logo);
    ASSERT_TRUE(logoRect.has_value());
    const XWindow playerTop = x->topLevelOf(main), logoTop = x->topLevelOf(logo);
    // For a while after the activation, the player's picture is what shows where xlogo lies.
    const auto until = Clock::now() + 2s;
    int looks = 0;
    while (Clock::now() < until) {
        const auto order = x->stacking();
        const auto playerAt = std::find(order.begin(), order.end(), playerTop);
        const auto logoAt = std::find(order.begin(), order.end(), logoTop);
        ASSERT_TRUE(playerAt != order.end() && logoAt != order.end());
        ASSERT_GT(playerAt, logoAt) << "xlogo is stacked above the player";
        const char outside = colourAt(W - 20, H - 20);
        for (int dx : {10, 150, 290}) {
            for (int dy : {10, 150, 290}) {
                const char inside = colourAt(logoRect->x + dx, logoRect->y + dy);
                ASSERT_EQ(inside, outside) << "xlogo shows through at +" << dx << "+" << dy;
            }
        }
        ++looks;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(looks, 0);
}

// A second show on the same display takes the screen over: the first ends with code 0 and the
// second plays on; a double-click ends it.
TEST_F(PlayerTest, ASecondShowTakesTheScreenAndTheFirstEnds)
{
    makeClip({folder.path() + "/clip.avi", "0xFF0000", 320, 240, 2.0});
    TempDir second;
    makeClip({second.path() + "/clip.avi", "0x0000FF", 320, 240, 2.0});
    startScreen(800, 600, true);
    startPlayer();
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(W / 2, H / 2) == 'R' || !player.running(); }))
        << "the first show showed no picture";
    ASSERT_TRUE(player.running());

    ChildProcess later = launch(second.path(), logs.path() + "/second.log");
    const auto code = player.waitExit(60s);
    ASSERT_TRUE(code.has_value()) << "the first show did not end once the second one started";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(waitUntil(30s, [&] { return colourAt(W / 2, H / 2) == 'B'; })) << "the second show is not on screen";
    ASSERT_TRUE(later.running()) << readText(logs.path() + "/second.log");

    ASSERT_EQ(doubleClick(x->display(), W / 2, H / 2), 0);
    const auto laterCode = later.waitExit(15s);
    ASSERT_TRUE(laterCode.has_value()) << "the second show did not end on a double-click";
    EXPECT_EQ(*laterCode, 0);
}

// A program that activates its window every 0.2 s for 30 s: the show does not keep taking the
// focus back (at most a few tries), and it plays on above that window.
TEST_F(PlayerTest, AProgramThatKeepsTakingTheFocusStartsNoExchange)
{
    makeSegmentedClip(folder.path() + "/clip.avi", {{'R', 0.5}, {'G', 0.5}}, 320, 240);
    startScreen(800, 600, true);
    startPlayer();
    const XWindow main = waitForMainWindow();
    ASSERT_NE(main, 0u) << "the player showed no window";
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(W / 2, H / 2) == 'R' || !player.running(); }));

    const XWindow logo = openXlogo();
    ASSERT_NE(logo, 0u) << "xlogo did not appear (is x11-apps installed?)";

    // Counts the times the show became the active window again after xlogo had it.
    int takenBack = 0, lateTakenBack = 0;
    std::string colours;
    XWindow last = 0;
    const auto begun = Clock::now();
    while (Clock::now() - begun < 30s) {
        runCommand({"xdotool", "windowactivate", std::to_string(logo)}, x->display(), 10s);
        const auto until = Clock::now() + 200ms;
        while (Clock::now() < until) {
            const XWindow active = x->activeWindow();
            if (active == main && last != main && last != 0) {
                ++takenBack;
                if (Clock::now() - begun > 15s) ++lateTakenBack;
            }
            if (active != 0) last = active;
            std::this_thread::sleep_for(20ms);
        }
        const char c = colourAt(W - 20, H - 20);
        if (colours.empty() || colours.back() != c) colours += c;
    }
    EXPECT_LE(takenBack, 2 * FocusTakeBackLimit) << "the show took the focus back " << takenBack << " times";
    EXPECT_EQ(lateTakenBack, 0) << "the exchange had not stopped after 15 s";
    ASSERT_TRUE(player.running()) << "the show ended";
    // Still playing: both colours of the clip went by.
    EXPECT_NE(colours.find('R'), std::string::npos) << colours;
    EXPECT_NE(colours.find('G'), std::string::npos) << colours;
    // And still on top where xlogo lies.
    const auto logoRect = x->rootGeometry(logo);
    ASSERT_TRUE(logoRect.has_value());
    const char inside = colourAt(logoRect->x + 150, logoRect->y + 150);
    EXPECT_TRUE(inside == 'R' || inside == 'G') << "xlogo shows above the show: " << inside;
}

// The X server's screen saver (and with it display power-down) must not come on during a show,
// and must work again once the player has ended.
TEST_F(PlayerTest, KeepsTheScreenAwakeWhileTheShowRuns)
{
    makeClip({folder.path() + "/01-red.avi", "0xFF0000", 320, 240, 1.0});
    startScreen(640, 480, false);
    const auto saverOn = [&] { return x->screenSaverOn(); };
    x->setScreenSaverTimeout(1);  // one second without input starts the saver
    ASSERT_TRUE(waitUntil(10s, saverOn)) << "the screen saver does not start on this server";

    startPlayer();
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(W / 2, H / 2) == 'R'; })) << "the show did not start";
    const auto until = Clock::now() + 4s;
    while (Clock::now() < until) {
        ASSERT_FALSE(saverOn()) << "the screen saver came on during the show";
        std::this_thread::sleep_for(100ms);
    }

    doubleClickEndsPlayer(W / 2, H / 2);
    EXPECT_TRUE(waitUntil(10s, saverOn)) << "the screen saver stayed off after the player ended";
}

// Keys, single clicks and the window manager's close (Alt+F4) do nothing; the double-click still
// ends the show (unattended_e2e_test.cpp has the close requests in full).
TEST_F(PlayerTest, IgnoresKeysClicksAndTheWindowManagersClose)
{
    makeClip({folder.path() + "/01-red.avi", "0xFF0000", 320, 240, 1.0});
    startScreen(1024, 768, true);
    startPlayer();
    const XWindow main = waitForMainWindow();
    ASSERT_NE(main, 0u) << "the main window did not show";
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(W / 2, H / 2) == 'R'; })) << "the show did not start";
    runCommand({"xdotool", "windowactivate", "--sync", std::to_string(main)}, x->display(), 10s);

    for (const std::vector<std::string>& input :
         std::vector<std::vector<std::string>>{{"key", "Escape"},
                                               {"key", "q"},
                                               {"key", "Return"},
                                               {"key", "space"},
                                               {"mousemove", "100", "100", "click", "1"},
                                               {"click", "--repeat", "2", "--delay", "80", "3"},
                                               {"key", "alt+F4"}}) {
        std::vector<std::string> command = {"xdotool"};
        command.insert(command.end(), input.begin(), input.end());
        ASSERT_EQ(runCommand(command, x->display(), 10s), 0);
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(player.running()) << "the player ended on xdotool " << input.front() << " " << input.back();
    }

    doubleClickEndsPlayer(W / 2, H / 2);
}

}  // namespace
