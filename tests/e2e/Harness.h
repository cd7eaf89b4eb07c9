// SPDX-License-Identifier: GPL-2.0-or-later
// What the end-to-end tests drive: child processes, a private Xvfb and a look at its screen.
#pragma once

#include "support/ChildProcess.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;
using XWindow = unsigned long;

// A real double-click of the left button at (x, y), as xdotool sends it; xdotool's exit code.
// `environment` changes xdotool's environment as ChildProcess::Options::environment does;
// `runAs` goes before xdotool's command line (setpriv and its options, to click as another user).
int doubleClick(const std::string& display, int x, int y, const std::vector<std::string>& environment = {},
                const std::vector<std::string>& runAs = {});

// The end of a show: `player` is running, a real double-click at (x, y) is sent, and the player
// ends with exit code 0. Waits for the end under one generous limit; how fast it comes is a
// figure for the benchmarks. A failure says which step went wrong.
::testing::AssertionResult doubleClickEndsPlayer(ChildProcess& player, const std::string& display, int x, int y,
                                                 const std::vector<std::string>& environment = {},
                                                 const std::vector<std::string>& runAs = {});

// Text of a file, or empty.
std::string readText(const std::string& path);
// Prints each file in `dir` to stderr under its name, the last 6000 characters of a longer one:
// the output of a failed test's programs.
void printLogs(const std::string& dir);

// Whether a tracer (strace) is attached to every thread of the process.
bool traced(pid_t pid);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
std::string toString(const Rect& r);
inline void PrintTo(const Rect& r, std::ostream* os)
{
    *os << toString(r);
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A picture of the screen, row by row from the top.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Screen colours are classified against a small palette: K black, W white, R red, G green,
// B blue, Y yellow, C cyan, M magenta; '?' for anything farther than the tolerance from all.
char classify(const Rgb& c);
// The ffmpeg colour for a palette letter.
std::string ffmpegColour(char letter);

struct MapRecord {
    XWindow window = 0;
    std::string title;  // read when the map was seen; empty when the window was gone by then
    pid_t pid = 0;      // _NET_WM_PID, 0 when not set
    int width = 0;      // size the window was created with, from its creation event
    int height = 0;
};

// A private Xvfb (or a nested Xephyr) of the given size, its bare screen painted magenta, and one
// connection to it.
// Watches the root window for top-level maps and pointer motion from the moment it starts.
class XServer {
public:
    XServer(int width, int height);
    // Xephyr in a window of the server at hostDisplay; its screen takes the size of that window
    // when it is resized, as a monitor does when it changes mode.
    XServer(int width, int height, const std::string& hostDisplay);
    // An Xvfb started with these arguments too ("-extension", "GLX" leaves out OpenGL).
    XServer(int width, int height, const std::vector<std::string>& serverArguments);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }
    int width() const { return width_; }
    int height() const { return height_; }
    _XDisplay* connection() const { return dpy_; }
    XWindow root() const;

    // Reads the events that arrived since the last call into the records below.
    void pumpEvents();
    // Every window mapped as a child of the root, in order.
    const std::vector<MapRecord>& maps() const { return maps_; }
    // Index into an ordered log of maps and corner moves: the first time the pointer was moved
    // onto the screen's bottom-right pixel, and the first map of a window.
    std::optional<size_t> firstCornerMotion() const { return firstCornerMotion_; }
    std::optional<size_t> firstMapOf(XWindow topLevel) const;

    // Window tree queries. Windows that vanish meanwhile are skipped, never fatal.
    std::vector<XWindow> allWindows() const;
    std::string title(XWindow w) const;
    pid_t windowPid(XWindow w) const;
    bool viewable(XWindow w) const;
    bool overrideRedirect(XWindow w) const;
    std::optional<Rect> rootGeometry(XWindow w) const;
    // The child of the root that holds w (w itself without a window manager, its frame with one).
    XWindow topLevelOf(XWindow w) const;
    // Viewable windows with a title, optionally only those of one process.
    std::vector<XWindow> viewableTitled(const std::string& title) const;
    std::vector<XWindow> viewableOfPid(pid_t pid) const;
    // The window manager's client list, bottom to top, and its active window.
    std::vector<XWindow> stacking() const;
    XWindow activeWindow() const;
    std::vector<long> frameExtents(XWindow w) const;

    // What the user sees.
    Rgb pixel(int x, int y) const;
    // The whole screen at its current size, as the server holds it (the pointer is not in it).
    Image grab() const;
    std::pair<int, int> pointer() const;
    // True when the pointer's current shape has no visible pixel.
    bool cursorHidden() const;
    // The server's screen saver: its idle timeout, and whether it is on now.
    void setScreenSaverTimeout(int seconds);
    bool screenSaverOn() const;

private:
    XServer(int width, int height, const std::string& hostDisplay, const std::vector<std::string>& serverArguments);

    std::string display_;
    int width_ = 0, height_ = 0;
    ChildProcess xvfb_;
    _XDisplay* dpy_ = nullptr;
    int fixesEvent_ = 0, fixesError_ = 0;
    bool haveFixes_ = false;
    std::vector<MapRecord> maps_;
    std::vector<std::pair<char, XWindow>> log_;  // 'c' corner motion, 'm' map
    std::optional<size_t> firstCornerMotion_;
    std::map<XWindow, std::pair<int, int>> createdSizes_;
};

// Writes a clip that shows each colour for its time, one after another, with the codec its
// extension calls for (.avi MPEG-4, .mpg MPEG-1, .wmv WMV2, anything else H.264 in MP4).
void makeSegmentedClip(const std::string& path, const std::vector<std::pair<char, double>>& segments, int width,
                       int height, bool audio = false);

// The colours a viewer notices in samples of the screen (one palette letter each, in order):
// letters in `ignore` (blends while the picture changes) dropped, repeats merged.
std::string sequenceOf(const std::string& samples, const std::string& ignore = "?");
// The samples as runs ("R12 ?1 G30 "), for a failure's message.
std::string describe(const std::string& samples);

// Starts openbox on the screen as `windowManager`, its output in `logPath`, and waits until it
// manages the screen (it announces itself on the root window then), under one generous limit.
::testing::AssertionResult startOpenbox(XServer& x, ChildProcess& windowManager, const std::string& logPath);

// The title of the player's windows and boxes.
inline const std::string kPlayerTitle = "Lumiloop - lumiloop.org";

// What the player under test gets in its environment in the sanitizer build: for a player whose
// picture goes through OpenGL, the libraries LUMILOOP_SANITIZER_PRELOAD names (Mesa's DRI
// driver, so LeakSanitizer still sees what it holds when Mesa unloads it at the end; see
// tests/support/lsan.supp); for a player another process traces (strace), no leak check at its
// end: LeakSanitizer stops the threads with ptrace itself and cannot while another tracer holds
// them. Nothing in the plain build.
std::vector<std::string> sanitizerEnvironment(bool traced = false, bool openGl = false);

// The executable under test copied into `dir` as "lumiloop" with these permissions: `executable`,
// or the one LUMILOOP_E2E_PLAYER names (another architecture's build); the copy's path.
std::string copyPlayer(const std::string& executable, const std::string& dir, std::filesystem::perms permissions);
// The command that starts the copy instead of itself: LUMILOOP_E2E_LAUNCHER's words (split at
// spaces, an emulator: "qemu-aarch64-static -L ROOT"); none when it is not set.
std::vector<std::string> launcherWords();

// One show under test: a folder staged with clips and a copy of the executable, a private
// screen (with a window manager when asked), the player started there, its screen sampled, and
// its end by a real double-click. At the test's end the player and everything else started is
// stopped, and the player's output is printed when the test failed.
class ShowUnderTest : public ::testing::Test {
protected:
    // The executable under test: this build's (LUMILOOP_EXECUTABLE), or the one
    // LUMILOOP_E2E_PLAYER names (another architecture's build, started by LUMILOOP_E2E_LAUNCHER).
    explicit ShowUnderTest(std::string executable) : executable_(std::move(executable)) {}
    // Prints the player's output when the test failed, then ends the player, what
    // stopHelpers() ends, the window manager and the screen, in that order.
    void TearDown() override;
    // The suite's other programs, ended after the player.
    virtual void stopHelpers() {}

    // A private Xvfb of this size (with these further arguments), under openbox when asked.
    void startScreen(int width, int height, bool withWindowManager = false,
                     const std::vector<std::string>& serverArguments = {});
    bool windowManagerRunning() const;

    struct Start {
        std::vector<std::string> arguments;   // after the executable
        std::string cwd = "/";                // where it starts (never its own folder)
        std::vector<std::string> environment;  // as ChildProcess::Options::environment
        std::string display;                   // empty: the screen started here
        std::vector<std::string> runAs;        // before the executable (setpriv and its options)
    };
    // Copies the executable into `dir` and starts it there, its output in `logPath`.
    // LUMILOOP_E2E_LAUNCHER is a command, words split at spaces, that starts it (an emulator:
    // "qemu-aarch64-static -L ROOT"); it must exec the player in its own process, so the
    // window's _NET_WM_PID is the process started here.
    ChildProcess launch(const std::string& dir, const std::string& logPath, const Start& how);
    // The show of `folder`, its output in logs/player.log.
    void startPlayer(const Start& how);

    char colourAt(int px, int py) const { return classify(x->pixel(px, py)); }
    // Samples the colour at (px, py) every `interval` until `enough` holds for the samples, the
    // player ends or `timeout` has passed. Sampling begins with the first sample whose letter is
    // in `from` (empty: at once).
    std::string sampleColours(int px, int py, std::chrono::milliseconds timeout,
                              const std::function<bool(const std::string& samples)>& enough,
                              const std::string& from = "", std::chrono::milliseconds interval = 30ms);
    // Samples until the colours noticed (black and blends left out) number `count`.
    std::string sampleSequence(int px, int py, std::size_t count, std::chrono::milliseconds timeout,
                               const std::string& from = "", const std::string& ignore = "?K");

    // The player's first viewable window other than its boxes; 0 when none came or it ended.
    XWindow waitForMainWindow(std::chrono::milliseconds timeout = 60s);

    // A real double-click at (px, py), or the middle of the screen, ends the show with code 0.
    void doubleClickEndsPlayer(int px, int py);
    void doubleClickEndsPlayer() { doubleClickEndsPlayer(W / 2, H / 2); }

    TempDir folder;  // the clips and the copied executable
    TempDir logs;    // output of the programs the test starts
    std::unique_ptr<XServer> x;
    int W = 0, H = 0;
    ChildProcess windowManager;
    ChildProcess player;

private:
    std::string executable_;
};
