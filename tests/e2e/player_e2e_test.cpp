// End-to-end: the real lumiloop executable, copied into a folder of clips made with ffmpeg,
// runs on a private Xvfb (sometimes under openbox); the tests drive it with xdotool and judge
// only what a user would see: windows, screen pixels, the pointer and the exit code.
#include "e2e/Harness.h"
#include "support/TestMedia.h"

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

const std::string kTitle = "Lumiloop - lumiloop.org";
// Arguments a user might pass by mistake; the player ignores them.
// The show takes the focus back at most this many times a minute.
constexpr int FocusTakeBackLimit = 3;

const std::vector<std::string> kStrayArguments = {"--fullscreen=no", "/nonexistent/folder", "extra argument"};

// A run of one colour in a sequence of samples.
struct ColourRun {
    char colour;
    int samples;
};

std::string describe(const std::vector<ColourRun>& runs)
{
    std::ostringstream out;
    for (const auto& r : runs) out << r.colour << r.samples << ' ';
    return out.str();
}

void append(std::vector<ColourRun>& runs, char colour)
{
    if (!runs.empty() && runs.back().colour == colour)
        ++runs.back().samples;
    else
        runs.push_back({colour, 1});
}

// The colours a viewer notices: runs of unclassified samples (blends while the picture changes)
// dropped, runs of the same colour merged.
std::string sequenceOf(const std::vector<ColourRun>& runs, const std::string& ignore = "?")
{
    std::string seq;
    for (const auto& r : runs) {
        if (ignore.find(r.colour) != std::string::npos) continue;
        if (seq.empty() || seq.back() != r.colour) seq += r.colour;
    }
    return seq;
}

class PlayerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (player.started() && HasFailure())
            std::cerr << "---- player output ----\n" << readText(player.logPath()) << "-----------------------\n";
        player.stop();
        helper.stop();
        windowManager.stop();
        x.reset();
    }

    void startScreen(int width, int height, bool withWindowManager)
    {
        x = std::make_unique<XServer>(width, height);
        W = width;
        H = height;
        if (withWindowManager) {
            ChildProcess::Options o;
            o.argv = {"openbox", "--sm-disable"};
            o.display = x->display();
            o.logPath = logs.path() + "/openbox.log";
            windowManager = ChildProcess(o);
            // openbox announces itself on the root window once it manages the screen.
            ASSERT_TRUE(waitUntil(30s,
                                  [&] {
                                      x->pumpEvents();
                                      return windowManagerRunning();
                                  }))
                << "openbox did not start: " << readText(o.logPath);
        }
    }

    bool windowManagerRunning() const
    {
        for (XWindow w : x->allWindows()) {
            if (x->title(w) == "Openbox") return true;
        }
        return false;
    }

    // Copies the executable into the clip folder and starts it there, from another directory.
    // The executable is this build's, or the one LUMILOOP_E2E_PLAYER names (another architecture's
    // build); LUMILOOP_E2E_LAUNCHER is a command, words split at spaces, that starts it (an
    // emulator: "qemu-aarch64-static -L ROOT"). The launcher must exec the player in its own
    // process, so the window's _NET_WM_PID is the process started here.
    void startPlayer(const std::vector<std::string>& arguments = kStrayArguments, const std::string& cwd = "/",
                     const std::vector<std::string>& environment = {})
    {
        player = launch(folder.path(), logs.path() + "/player.log", arguments, cwd, environment);
    }

    // A player copied into `dir` and started there, its output in `logPath`.
    ChildProcess launch(const std::string& dir, const std::string& logPath,
                        const std::vector<std::string>& arguments = kStrayArguments, const std::string& cwd = "/",
                        const std::vector<std::string>& environment = {})
    {
        const char* other = std::getenv("LUMILOOP_E2E_PLAYER");
        const std::string exe = dir + "/lumiloop";
        fs::copy_file(other && *other ? other : LUMILOOP_EXECUTABLE, exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        ChildProcess::Options o;
        const char* launcher = std::getenv("LUMILOOP_E2E_LAUNCHER");
        std::istringstream words(launcher ? launcher : "");
        for (std::string word; words >> word;) o.argv.push_back(word);
        o.argv.push_back(exe);
        o.argv.insert(o.argv.end(), arguments.begin(), arguments.end());
        o.cwd = cwd;
        o.display = x->display();
        o.logPath = logPath;
        o.environment = environment;
        return ChildProcess(o);
    }

    // The player's viewable windows other than its message boxes.
    std::vector<XWindow> mainWindows() const
    {
        std::vector<XWindow> result;
        for (XWindow w : x->viewableOfPid(player.pid())) {
            if (x->title(w) != kTitle) result.push_back(w);
        }
        return result;
    }

    XWindow waitForMainWindow()
    {
        XWindow found = 0;
        waitUntil(60s, [&] {
            x->pumpEvents();
            const auto windows = mainWindows();
            if (!windows.empty()) found = windows.front();
            return found != 0 || !player.running();
        });
        return found;
    }

    std::vector<XWindow> playerBoxes() const
    {
        std::vector<XWindow> result;
        for (XWindow w : x->viewableTitled(kTitle)) {
            if (x->windowPid(w) == player.pid()) result.push_back(w);
        }
        return result;
    }

    XWindow waitForBox(std::chrono::milliseconds timeout)
    {
        XWindow found = 0;
        waitUntil(timeout, [&] {
            x->pumpEvents();
            const auto boxes = playerBoxes();
            if (!boxes.empty()) found = boxes.front();
            return found != 0 || !player.running();
        });
        return found;
    }

    // Gives a box the keyboard focus and presses Return, as a user confirming it.
    void confirmBox(XWindow box)
    {
        if (windowManager.started())
            runCommand({"xdotool", "windowactivate", std::to_string(box)}, x->display(), 10s);
        else
            runCommand({"xdotool", "windowfocus", std::to_string(box)}, x->display(), 10s);
        EXPECT_EQ(runCommand({"xdotool", "key", "Return"}, x->display(), 10s), 0);
    }

    // A real double-click at (px, py) ends the show with exit code 0.
    void doubleClickEndsPlayer(int px, int py) { ASSERT_TRUE(::doubleClickEndsPlayer(player, x->display(), px, py)); }

    char colourAt(int px, int py) const { return classify(x->pixel(px, py)); }

    // Another program's window over part of the screen, as helper; 0 when it did not appear.
    XWindow openXlogo()
    {
        ChildProcess::Options o;
        o.argv = {"xlogo", "-geometry", "300x300+100+100"};
        o.display = x->display();
        helper = ChildProcess(o);
        XWindow logo = 0;
        waitUntil(30s, [&] {
            const auto w = x->viewableTitled("xlogo");
            logo = w.empty() ? 0 : w.front();
            return logo != 0;
        });
        return logo;
    }

    TempDir folder;  // the clips and the copied executable
    TempDir logs;    // output of the programs the test starts
    std::unique_ptr<XServer> x;
    int W = 0, H = 0;
    ChildProcess windowManager;
    ChildProcess helper;
    ChildProcess player;
};

// ---------------------------------------------------------------------------------------------
// Without clips: the "no videos" box, OK ends with code 0, the main window never shows.

struct NoClipsCase {
    const char* name;
    std::vector<std::string> files;  // relative paths; folders end in "/"
    std::vector<std::string> arguments;
};

void PrintTo(const NoClipsCase& c, std::ostream* os)
{
    *os << c.name;
}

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

void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << c.name;
}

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

    std::vector<ColourRun> runs;
    EXPECT_TRUE(waitUntil(
        60s,
        [&] {
            append(runs, colourAt(W / 2, H / 2));
            return sequenceOf(runs, "?K").find("BWBWB") != std::string::npos;
        },
        30ms))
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

// ---------------------------------------------------------------------------------------------
// Playback.

TEST_F(PlayerTest, PlaysEveryClipToItsEndInWalkOrderStretchedAndLoops)
{
    // Each clip ends in 0.4 s of white, so a clip cut short shows no white before the next.
    // Subfolders sort before the top files by name, yet play after them; a subfolder's own
    // file sorts after its subfolder, yet plays before it.
    const std::string top = folder.path();
    fs::create_directories(top + "/00-sub/deeper");
    fs::create_directories(top + "/01-more");
    makeSegmentedClip(top + "/01-red.avi", {{'R', 1.2}, {'W', 0.4}}, 320, 240);
    makeSegmentedClip(top + "/02-green.mpg", {{'G', 1.2}, {'W', 0.4}}, 320, 240, true);
    makeSegmentedClip(top + "/03-magenta.mp4", {{'M', 1.0}}, 320, 240);
    writeFile(top + "/notes.txt", "not a clip\n");
    makeSegmentedClip(top + "/00-sub/z-blue.wmv", {{'B', 1.2}, {'W', 0.4}}, 320, 240);
    makeSegmentedClip(top + "/00-sub/deeper/yellow.avi", {{'Y', 1.2}, {'W', 0.4}}, 160, 120);
    makeSegmentedClip(top + "/01-more/cyan.wmv", {{'C', 1.2}, {'W', 0.4}}, 256, 144);
    // The player is started from a folder of magenta clips and given it as an argument:
    // only its own folder counts.
    TempDir decoy;
    makeSegmentedClip(decoy.path() + "/00-decoy.avi", {{'M', 1.0}}, 320, 240);
    // Copied into the folder once the show runs: it waits for the next start.
    makeSegmentedClip(decoy.path() + "/late.avi", {{'M', 1.0}}, 320, 240);
    bool lateAdded = false;

    startScreen(1280, 720, false);
    startPlayer({decoy.path(), decoy.path() + "/00-decoy.avi"}, decoy.path());

    // 4:3 clips on a 16:9 screen: the edges show the picture, not bars.
    const std::vector<std::pair<int, int>> edges = {{0, 0},         {W / 2, 0}, {W - 1, 0},     {0, H / 2},
                                                    {W - 1, H / 2}, {0, H - 1}, {W / 2, H - 1}, {W - 1, H - 1}};
    const std::string expected = "RWGWBWYWCWRWGWBWYWCWR";  // two loops and the start of a third
    std::vector<ColourRun> runs;
    int pictureSamples = 0, filledSamples = 0;
    std::string edgeMiss;
    bool started = false;
    const auto deadline = Clock::now() + 150s;
    while (Clock::now() < deadline && player.running()) {
        const char centre = colourAt(W / 2, H / 2);
        started = started || std::string("RGBYC").find(centre) != std::string::npos;
        if (started && !lateAdded) {
            fs::copy_file(decoy.path() + "/late.avi", top + "/00-late.avi");
            lateAdded = true;
        }
        if (started) {
            append(runs, centre);
            if (std::string("RGBYC").find(centre) != std::string::npos) {
                std::string at;
                for (const auto& [ex, ey] : edges) at += colourAt(ex, ey);
                ++pictureSamples;
                if (at.find_first_not_of(centre) == std::string::npos)
                    ++filledSamples;
                else if (edgeMiss.empty())
                    edgeMiss = std::string("centre ") + centre + ", edges " + at;
            }
            if (sequenceOf(runs, "?K").size() >= expected.size()) break;
        }
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(started) << "no clip's colour ever showed; player running: " << player.running();
    const std::string seq = sequenceOf(runs, "?K");
    EXPECT_EQ(seq.substr(0, expected.size()), expected) << "samples: " << describe(runs);
    EXPECT_EQ(seq.find('M'), std::string::npos) << "a clip that is not in the start-up playlist played";
    EXPECT_EQ(sequenceOf(runs).find('K'), std::string::npos) << "black between clips; samples: " << describe(runs);
    EXPECT_GE(filledSamples, pictureSamples * 9 / 10)
        << "the picture does not reach the screen's edges, e.g. " << edgeMiss;

    doubleClickEndsPlayer(W / 2, H / 2);
}

TEST_F(PlayerTest, BrokenClipsAreReportedWhileTheGoodOnesKeepPlaying)
{
    const std::string top = folder.path();
    makeClip({top + "/01-red.avi", "0xFF0000", 320, 240, 1.0});
    writeFile(top + "/02-empty.avi", "");
    makeClip({top + "/03-green.mpg", "0x00FF00", 320, 240, 1.0});
    writeFile(top + "/04-notes.wmv", "this is a text file, not a clip\n");
    makeClip({top + "/05-blue.wmv", "0x0000FF", 320, 240, 1.0});
    startScreen(1024, 768, true);
    startPlayer();
    ASSERT_NE(waitForMainWindow(), 0u) << "the player showed no window";

    // Watched near a corner: the error reports sit in the middle of the screen.
    const std::string expected = "RGBRGBR";
    std::vector<ColourRun> runs;
    const auto deadline = Clock::now() + 150s;
    while (Clock::now() < deadline && player.running() && sequenceOf(runs, "?K").size() < expected.size()) {
        const char colour = colourAt(12, 12);
        if (!runs.empty() || std::string("RGB").find(colour) != std::string::npos) append(runs, colour);
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(sequenceOf(runs, "?K").substr(0, expected.size()), expected) << "samples: " << describe(runs);
    ASSERT_TRUE(player.running()) << "the player ended";

    // The failures were reported, in a box the user can see above the show.
    const XWindow box = waitForBox(10s);
    ASSERT_NE(box, 0u) << "no error report titled \"" << kTitle << "\" is showing";
    const auto main = mainWindows();
    ASSERT_FALSE(main.empty());
    const auto order = x->stacking();
    const auto boxAt = std::find(order.begin(), order.end(), x->topLevelOf(box));
    const auto mainAt = std::find(order.begin(), order.end(), x->topLevelOf(main.front()));
    ASSERT_TRUE(boxAt != order.end() && mainAt != order.end());
    EXPECT_GT(boxAt, mainAt) << "the error report is hidden under the show";

    // Each failure also went to standard error, where a service's journal keeps it: once,
    // however many rounds failed, on one line that names the file.
    const std::string log = readText(player.logPath());
    size_t lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, 2u) << log;
    for (const char* file : {"/02-empty.avi", "/04-notes.wmv"}) {
        const auto at = log.find(top + file);
        EXPECT_NE(at, std::string::npos) << file << " is not in: " << log;
        EXPECT_EQ(log.find(top + file, at + 1), std::string::npos) << file << " more than once in: " << log;
    }
}

// A hundred broken files between two clips (a folder of failed copies) cost no frozen picture:
// the next good clip follows the end of the one before within a second, every round.
TEST_F(PlayerTest, ManyBrokenFilesDoNotFreezeThePicture)
{
    const std::string top = folder.path();
    makeClip({top + "/01-red.avi", "0xFF0000", 320, 240, 2.0});
    for (int i = 0; i < 100; ++i) {
        const std::string number = std::to_string(1000 + i).substr(1);
        writeFile(top + "/02-broken-" + number + ".avi", "");
    }
    makeClip({top + "/03-green.avi", "0x00FF00", 320, 240, 2.0});
    startScreen(1024, 768, false);
    startPlayer();
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(12, 12) == 'R'; })) << "the show did not start";

    // Watched near a corner: the error report sits in the middle of the screen. A clip's time
    // on screen runs from its first picture to the next clip's first picture.
    std::string seq;
    std::vector<long long> shownMs;
    auto runStart = Clock::now();
    char last = 'R';
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && player.running() && seq.size() < 4) {
        const char colour = colourAt(12, 12);
        const auto now = Clock::now();
        if ((colour == 'R' || colour == 'G') && colour != last) {
            if (!seq.empty())
                shownMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - runStart).count());
            seq += colour;
            last = colour;
            runStart = now;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::string times;
    for (const auto ms : shownMs) times += std::to_string(ms) + " ms ";
    ASSERT_EQ(seq, "GRGR") << "the show did not go on; shown " << times;
    SCOPED_TRACE("shown " + times);
    // Each 2 s clip, green, red (followed by the broken files) and green again, showed for its
    // 2 s, and the broken files did not hold the red picture up: a libmpv open of each of them
    // would freeze it for far longer than the generous 5 s allowed after its end.
    for (size_t i = 0; i < shownMs.size(); ++i) {
        EXPECT_GE(shownMs[i], 1800) << "clip " << i << " (" << seq[i] << ") was cut short";
        EXPECT_LT(shownMs[i], 2000 + 5000) << "clip " << i << " (" << seq[i] << ") showed for " << shownMs[i]
                                           << " ms: the picture froze after its end";
    }
    ASSERT_TRUE(player.running());
}

// A first clip that cannot be opened (a Mac's "._" file, a damaged copy) must not stop a
// screen nobody attends: it is reported, and the show goes on with the next clip.
TEST_F(PlayerTest, BrokenFirstClipIsReportedAndTheShowGoesOn)
{
    writeFile(folder.path() + "/01-empty.avi", "");
    makeClip({folder.path() + "/02-red.avi", "0xFF0000", 320, 240, 1.0});
    startScreen(1024, 768, false);
    startPlayer();

    const XWindow box = waitForBox(60s);
    ASSERT_NE(box, 0u) << "no error report titled \"" << kTitle << "\" appeared";
    const auto main = mainWindows();
    ASSERT_FALSE(main.empty()) << "the main window is not showing";
    EXPECT_EQ(x->rootGeometry(main.front()), (Rect{0, 0, W, H}));

    // Behind the box the next clip plays; the corner is clear of the centred box.
    ASSERT_TRUE(waitUntil(20s, [&] { return colourAt(12, 12) == 'R'; })) << "the show did not go on behind the box";
    EXPECT_TRUE(waitUntil(5s, [&] { return x->cursorHidden(); })) << "the pointer stayed visible during the show";

    confirmBox(box);
    ASSERT_TRUE(waitUntil(10s, [&] { return playerBoxes().empty(); })) << "the box did not close on Return";
    EXPECT_TRUE(waitUntil(20s, [&] { return colourAt(W / 2, H / 2) == 'R'; })) << "the show stopped after the box";
    doubleClickEndsPlayer(W / 2, H / 2);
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

// A short show as a user first sees it: one clip of each format, the first picture soon after
// the start, the clips in their order again and again, a double-click ends it with code 0.
// scripts/test-arm64.sh runs this one with the arm64 build under qemu, so its time bounds leave
// room for emulation; the tests above hold the native build to tighter ones.
TEST_F(PlayerTest, ShortShowOfEachFormatStartsCyclesAndEndsOnADoubleClick)
{
    const std::string top = folder.path();
    makeSegmentedClip(top + "/01-red.avi", {{'R', 1.2}, {'W', 0.4}}, 320, 240, true);
    makeSegmentedClip(top + "/02-green.mpg", {{'G', 1.2}, {'W', 0.4}}, 320, 240, true);
    makeSegmentedClip(top + "/03-blue.wmv", {{'B', 1.2}, {'W', 0.4}}, 320, 240, true);
    startScreen(640, 480, false);
    const auto start = Clock::now();
    startPlayer();

    ASSERT_TRUE(waitUntil(
        30s, [&] { return colourAt(W / 2, H / 2) == 'R' || !player.running(); }, 20ms))
        << "no first picture within 30 s";
    ASSERT_TRUE(player.running()) << "the player ended before its first picture";
    const auto firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    RecordProperty("first_picture_ms", std::to_string(firstMs));
    std::cout << "first picture " << firstMs << " ms after the start\n";

    const std::string expected = "RWGWBWRWGWBWR";
    std::vector<ColourRun> runs;
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && player.running() && sequenceOf(runs, "?K").size() < expected.size()) {
        append(runs, colourAt(W / 2, H / 2));
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(sequenceOf(runs, "?K").substr(0, expected.size()), expected) << "samples: " << describe(runs);
    doubleClickEndsPlayer(W / 2, H / 2);
}

// ---------------------------------------------------------------------------------------------
// Clips that hold, clips that are none, and opens that take long.

// Runs ffmpeg with these arguments after the common ones; fails the test when it fails.
void runFfmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(runCommand(argv, "", 120s), 0) << "ffmpeg failed on " << args.back();
}

// Whether a tracer (strace) is attached to every thread of the process.
bool traced(pid_t pid)
{
    std::error_code error;
    bool any = false;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string status = readText(task.path().string() + "/status");
        const auto at = status.find("TracerPid:");
        if (at == std::string::npos) continue;  // the thread has ended meanwhile
        if (std::atoi(status.c_str() + at + 10) == 0) return false;
        any = true;
    }
    return any;
}

// Whether the process holds a file open whose path ends with this name.
bool holdsOpen(pid_t pid, const std::string& name)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().size() >= name.size() &&
            target.string().compare(target.string().size() - name.size(), name.size(), name) == 0)
            return true;
    }
    return false;
}

// A slide show: two still pictures 12 s apart in one 24 s clip. The position stands still
// while each picture shows; the second picture must still be seen, and for its time.
TEST_F(PlayerTest, SlideShowClipShowsEveryPicture)
{
    runFfmpeg({"-f", "lavfi", "-i",
               "color=c=0xFF0000:s=320x240:r=25:d=12[a];color=c=0x0000FF:s=320x240:r=25:d=12[b];"
               "[a][b]concat=n=2:v=1:a=0,fps=1/12[out0]",
               "-c:v", "mpeg4", "-q:v", "3", "-f", "avi", folder.path() + "/01-slides.avi"});
    makeClip({folder.path() + "/02-green.avi", "0x00FF00", 320, 240, 1.0});
    startScreen(640, 480, false);
    startPlayer();

    // The time each colour was first and last seen, by the clock rather than by samples taken.
    std::string seen;
    std::map<char, std::pair<Clock::time_point, Clock::time_point>> shown;
    const bool cycled = waitUntil(
        90s,
        [&] {
            const char colour = colourAt(W / 2, H / 2);
            const auto now = Clock::now();
            if (colour == 'R' || colour == 'B' || colour == 'G') {
                if (seen.empty() || seen.back() != colour) {
                    seen += colour;
                    if (!shown.count(colour)) shown[colour] = {now, now};
                }
                if (seen.size() <= 3) shown[colour].second = now;
            }
            return seen.size() >= 4 || !player.running();
        },
        100ms);
    ASSERT_TRUE(cycled) << "seen " << seen;
    ASSERT_EQ(seen.substr(0, 4), "RBGR");
    const auto blueMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(shown['B'].second - shown['B'].first).count();
    // Seen from its first to its last sample, its picture perhaps a little late on screen: the
    // 12 s less a second.
    EXPECT_GE(blueMs, 11'000) << "the second picture showed for " << blueMs << " ms of its 12 s";
    doubleClickEndsPlayer(W / 2, H / 2);
}

// A FIFO named like a clip (nobody writes to it) is reported, and the show does not wait on
// it: the clips around it follow each other at their own pace.
TEST_F(PlayerTest, FifoInTheFolderDoesNotHoldTheShow)
{
    makeClip({folder.path() + "/01-red.avi", "0xFF0000", 320, 240, 1.0});
    ASSERT_EQ(::mkfifo((folder.path() + "/02-pipe.avi").c_str(), 0600), 0);
    makeClip({folder.path() + "/03-green.avi", "0x00FF00", 320, 240, 1.0});
    startScreen(1024, 768, false);
    startPlayer();

    // Watched near a corner: the error report sits in the middle of the screen.
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(12, 12) == 'R'; })) << "the show did not start";
    std::vector<ColourRun> runs;
    const auto start = Clock::now();
    while (Clock::now() - start < 15s && player.running() && sequenceOf(runs, "?K").size() < 5) {
        append(runs, colourAt(12, 12));
        std::this_thread::sleep_for(30ms);
    }
    // Two rounds past the FIFO in well under the 10 s one wait on it would take.
    EXPECT_EQ(sequenceOf(runs, "?K").substr(0, 5), "RGRGR") << "samples: " << describe(runs);
    EXPECT_NE(waitForBox(10s), 0u) << "the FIFO was not reported";
    ASSERT_TRUE(player.running());
}

// While an open takes long (a huge clip on slow storage), a real double-click ends the show at
// once: before the open gives up, which would report the clip in the log.
TEST_F(PlayerTest, DoubleClickDuringASlowOpenEndsTheShow)
{
    // Long enough to attach the tracer below while it plays.
    makeClip({folder.path() + "/01-red.avi", "0xFF0000", 320, 240, 10.0});
    // The largest picture MPEG-4 part 2 takes, full of detail: megabytes to read for one picture.
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=8000x8000:r=1:d=2", "-c:v", "mpeg4", "-q:v", "5", "-f", "avi",
               folder.path() + "/02-huge.avi"});
    startScreen(640, 480, false);
    startPlayer();
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(W / 2, H / 2) == 'R'; })) << "the show did not start";

    // Slow storage: each read of the huge clip by any of the player's threads waits a second, so
    // its open (a dozen reads to the first picture) lasts past the player's 10 s bound for an
    // open, which then reports the clip.
    ChildProcess::Options o;
    o.argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-p", std::to_string(player.pid()), "-e",
              "trace=read,pread64,readv,preadv", "-e", "inject=read,pread64,readv,preadv:delay_enter=1s", "-P",
              folder.path() + "/02-huge.avi"};
    o.logPath = logs.path() + "/strace.log";
    helper = ChildProcess(o);
    ASSERT_TRUE(waitUntil(30s, [&] { return traced(player.pid()); })) << "strace did not attach: " << readText(o.logPath);
    ASSERT_FALSE(holdsOpen(player.pid(), "/02-huge.avi")) << "the huge clip was opened before strace attached";
    // The moment libmpv has the huge clip's file open, the slow open is under way.
    ASSERT_TRUE(waitUntil(
        60s, [&] { return holdsOpen(player.pid(), "/02-huge.avi") || !player.running(); }, 5ms))
        << "the huge clip was never opened";
    doubleClickEndsPlayer(W / 2, H / 2);
    EXPECT_EQ(readText(player.logPath()).find("02-huge.avi"), std::string::npos)
        << "the double-click waited for the open to give up: " << readText(player.logPath());
}

}  // namespace

// Storage that answers slowly: the check of a clip's name (its stat()) is held 15 s. The GUI
// thread goes on pinging a service manager's watchdog (a socket of the test's, as systemd's),
// the picture before stays up, and the name is reported once.
TEST_F(PlayerTest, ASlowCheckOfAClipNameHoldsNeitherTheWatchdogNorThePicture)
{
    const std::string top = folder.path();
    // The red clip is long enough for strace to attach while it plays.
    makeSegmentedClip(top + "/1-red.avi", {{'R', 3.0}}, 320, 240);
    makeSegmentedClip(top + "/2-slow.avi", {{'B', 1.0}}, 320, 240);
    // The manager's side: a datagram socket whose messages are read as they come.
    const std::string socketPath = logs.path() + "/notify";
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    timeval wait{0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<Clock::time_point> pings;
    const auto readPings = [&] {
        char message[256];
        for (ssize_t n; (n = ::recv(fd, message, sizeof message - 1, MSG_DONTWAIT)) > 0;) {
            message[n] = 0;
            if (std::string(message).find("WATCHDOG=1") != std::string::npos) pings.push_back(Clock::now());
        }
    };
    startScreen(640, 480, false);
    startPlayer(kStrayArguments, "/", {"NOTIFY_SOCKET=" + socketPath, "WATCHDOG_USEC=10000000"});
    const auto corner = [&] { return colourAt(10, 10); };
    ASSERT_TRUE(waitUntil(60s, [&] { return corner() == 'B' || !player.running(); }, 20ms)) << "no blue picture";

    // From the moment strace has attached, the first stat() of 2-slow.avi by each of the
    // player's threads waits 15 s. It attaches while the red clip plays, when nothing has the
    // blue clip's file open: what waits is the next check of its name, not the reads of the clip
    // that played (strace also holds a stat of an open descriptor of the file).
    ChildProcess::Options o;
    o.argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-p", "0", "-e",
              "trace=newfstatat,stat,statx", "-e", "inject=newfstatat,stat,statx:delay_enter=15s:when=1", "-P",
              top + "/2-slow.avi"};
    o.logPath = logs.path() + "/strace.log";
    bool attached = false;
    for (int round = 1; round <= 5 && !attached; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(waitUntil(30s, [&] { return corner() == 'R' && !holdsOpen(player.pid(), "/2-slow.avi"); }, 20ms));
        o.argv[6] = std::to_string(player.pid());
        helper = ChildProcess(o);
        ASSERT_TRUE(waitUntil(30s, [&] { return traced(player.pid()); })) << "strace did not attach: " << readText(o.logPath);
        attached = corner() == 'R' && !holdsOpen(player.pid(), "/2-slow.avi");
        if (!attached) helper.stop();  // too late: the blue clip is playing again
    }
    ASSERT_TRUE(attached) << "strace never attached while the red clip played";
    // Pings counted from here: the held check lies ahead.
    readPings();
    pings.clear();
    std::string seen;
    const auto reported = [&] { return readText(player.logPath()).find("2-slow.avi") != std::string::npos; };
    const bool done = waitUntil(
        60s,
        [&] {
            readPings();
            const char c = corner();
            if (seen.empty() || seen.back() != c) seen += c;
            return reported() || !player.running();
        },
        20ms);
    // Each check has a thread of its own, and strace counts calls per thread: stopped now, so
    // the next check answers at once and the clip plays again.
    helper.stop();
    EXPECT_TRUE(done) << "no report; seen " << seen;
    ASSERT_TRUE(player.running());
    EXPECT_TRUE(waitUntil(60s, [&] {
        readPings();
        const char c = corner();
        if (seen.empty() || seen.back() != c) seen += c;
        return c == 'B';
    }, 20ms)) << "the clip did not play again; seen " << seen;
    ::close(fd);
    EXPECT_EQ(seen.find('M'), std::string::npos) << "the screen showed the root window: " << seen;
    EXPECT_EQ(seen.find('K'), std::string::npos) << "the screen showed black: " << seen;
    ASSERT_GE(pings.size(), 2u);
    for (size_t n = 1; n < pings.size(); ++n)
        EXPECT_LT(pings[n] - pings[n - 1], 5s) << "no watchdog ping for "
                                                << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       pings[n] - pings[n - 1]).count()
                                                << " ms";
    const std::string log = readText(player.logPath());
    size_t reports = 0;
    for (size_t at = log.find("2-slow.avi"); at != std::string::npos; at = log.find("2-slow.avi", at + 1)) ++reports;
    EXPECT_EQ(reports, 1u) << log;
}

// An open held 25 s inside libmpv (its read of the file waits) is reported as timed out, and the
// healthy clip after it is not: its open waits for libmpv to let go of the first file.
TEST_F(PlayerTest, AStalledOpenIsReportedAndTheNextClipIsNot)
{
    const std::string top = folder.path();
    makeSegmentedClip(top + "/1-red.avi", {{'R', 1.0}}, 320, 240);
    makeSegmentedClip(top + "/2-stall.avi", {{'G', 1.0}}, 320, 240);
    makeSegmentedClip(top + "/3-blue.avi", {{'B', 1.0}}, 320, 240);
    startScreen(640, 480, false);
    startPlayer();
    // Away from the centre, where an error box may come up.
    const auto corner = [&] { return colourAt(10, 10); };
    ASSERT_TRUE(waitUntil(60s, [&] { return corner() == 'B' || !player.running(); }, 20ms)) << "no blue picture";
    ASSERT_TRUE(player.running());

    // The next open of 2-stall.avi (by any of the player's threads) waits 25 s.
    ChildProcess::Options o;
    o.argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-p", std::to_string(player.pid()), "-e", "trace=openat",
              "-e", "inject=openat:delay_enter=25s:when=1", "-P", top + "/2-stall.avi"};
    o.logPath = logs.path() + "/strace.log";
    helper = ChildProcess(o);
    ASSERT_TRUE(waitUntil(30s, [&] { return traced(player.pid()); })) << "strace did not attach: " << readText(o.logPath);
    const auto reported = [&] { return readText(player.logPath()).find("2-stall.avi") != std::string::npos; };
    ASSERT_TRUE(waitUntil(90s, [&] { return reported() || !player.running(); })) << readText(o.logPath);
    // strace counts calls per thread, and each open has threads of its own: stopped now, so the
    // next open of the file is not held. The show goes on: blue, red, and green again.
    helper.stop();
    std::string seen;
    EXPECT_TRUE(waitUntil(
        90s,
        [&] {
            const char c = corner();
            if (seen.empty() || seen.back() != c) seen += c;
            return seen.find("BRG") != std::string::npos || !player.running();
        },
        20ms))
        << "seen " << seen;
    ASSERT_TRUE(player.running());
    const std::string log = readText(player.logPath());
    size_t stalled = 0;
    for (size_t at = log.find("2-stall.avi"); at != std::string::npos; at = log.find("2-stall.avi", at + 1)) ++stalled;
    EXPECT_EQ(stalled, 1u) << log;
    EXPECT_EQ(log.find("3-blue.avi"), std::string::npos) << log;
    EXPECT_EQ(log.find("1-red.avi"), std::string::npos) << log;
}
