// SPDX-License-Identifier: GPL-2.0-or-later
// What the end-to-end tests drive: child processes, a private Xvfb and a look at its screen.
#include "e2e/Harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

// The runAs words go in front of xdotool, so the click can be sent through another command. For x
// 10 and y 20 the rest reads "xdotool mousemove 10 20 click --repeat 2 --delay 80 1": two clicks
// of the left button, 80 ms apart. Returns the exit code of that command.
int doubleClick(const std::string& display, int x, int y, const std::vector<std::string>& environment,
                const std::vector<std::string>& runAs)
{
    std::vector<std::string> argv = runAs;
    argv.insert(argv.end(), {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2",
                             "--delay", "80", "1"});
    return runCommand(argv, display, 20s, environment);
}

::testing::AssertionResult doubleClickEndsPlayer(ChildProcess& player, const std::string& display, int x, int y,
                                                 const std::vector<std::string>& environment,
                                                 const std::vector<std::string>& runAs)
{
    // Checked first, because a player that had already ended would otherwise pass as one ended by
    // the click.
    if (!player.running())
        return ::testing::AssertionFailure()
               << "the player ended before the double-click, with " << player.exitStatus().value_or(-1);
    if (const int code = doubleClick(display, x, y, environment, runAs); code != 0)
        return ::testing::AssertionFailure() << "xdotool could not double-click: exit code " << code;
    // No exit code within the time and a code other than 0 are separate failures, so the message
    // tells a hang from a bad ending.
    const auto code = player.waitExit(30s);
    if (!code) return ::testing::AssertionFailure() << "the player is still running 30 s after a double-click";
    if (*code != 0) return ::testing::AssertionFailure() << "the player ended with " << *code << " after a double-click";
    return ::testing::AssertionSuccess();
}

// A file that cannot be opened gives an empty string, not an error. The callers rely on this for
// logs that do not exist and for threads that end while they are being looked at.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void printLogs(const std::string& dir)
{
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string text = readText(entry.path().string());
        // Keeps the end of the log, where a failure usually shows: of 10000 bytes the first 4000
        // are dropped. The cut counts bytes and may fall inside a multi-byte character.
        if (text.size() > 6000) text = "…" + text.substr(text.size() - 6000);
        std::cerr << "---- " << entry.path().filename().string() << " ----\n" << text << "\n";
    }
}

// True only if at least one thread was read and each one read has a tracer. Linux attaches a
// tracer per thread, so looking at the main thread alone would not be enough.
bool traced(pid_t pid)
{
    // With an error code, a process that is already gone gives an empty listing instead of an
    // exception, and the result is false.
    std::error_code error;
    bool any = false;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string status = readText(task.path().string() + "/status");
        const auto at = status.find("TracerPid:");
        if (at == std::string::npos) continue;  // the thread has ended meanwhile
        // "TracerPid:" has 10 characters; atoi skips the tab that follows and reads the number,
        // where 0 means that nothing traces the thread.
        if (std::atoi(status.c_str() + at + 10) == 0) return false;
        any = true;
    }
    return any;
}

std::string toString(const Rect& r)
{
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height) + ")";
}

// ---------------------------------------------------------------------------------------------
// Colours

namespace {

// One colour in two forms: rgb is what a screen sample is compared with, ffmpeg is what a clip is
// made from. The two must agree, or a clip would not be recognised on the screen.
struct PaletteEntry {
    char letter;
    Rgb rgb;
    const char* ffmpeg;
};

constexpr std::array<PaletteEntry, 8> kPalette = {{
    {'K', {0, 0, 0}, "0x000000"},
    {'W', {255, 255, 255}, "0xFFFFFF"},
    {'R', {255, 0, 0}, "0xFF0000"},
    {'G', {0, 255, 0}, "0x00FF00"},
    {'B', {0, 0, 255}, "0x0000FF"},
    {'Y', {255, 255, 0}, "0xFFFF00"},
    {'C', {0, 255, 255}, "0x00FFFF"},
    {'M', {255, 0, 255}, "0xFF00FF"},
}};

// Video goes through YUV 4:2:0 and back; saturated colours come out a few dozen steps off.
constexpr int kTolerance = 80;

}  // namespace

// Palette channels are 0 or 255, so with a tolerance of 80 the accepted ranges 0 to 80 and 175 to
// 255 do not overlap, and at most one entry can match. {200, 40, 60} gives 'R'; {128, 128, 128}
// gives '?'. A larger tolerance that made the ranges meet would let the table order decide.
char classify(const Rgb& c)
{
    for (const auto& p : kPalette) {
        if (std::abs(c.r - p.rgb.r) <= kTolerance && std::abs(c.g - p.rgb.g) <= kTolerance &&
            std::abs(c.b - p.rgb.b) <= kTolerance)
            return p.letter;
    }
    return '?';
}

std::string ffmpegColour(char letter)
{
    for (const auto& p : kPalette) {
        if (p.letter == letter) return p.ffmpeg;
    }
    // Also reached for '?', which classify() returns but the palette does not hold.
    throw std::invalid_argument(std::string("no palette colour ") + letter);
}

// Builds one filter graph with a plain colour source per segment and joins them in order. {{'R',
// 2}, {'G', 1}} becomes a red source labelled [s0], a green one labelled [s1], and
// "[s0][s1]concat=n=2:v=1:a=0[out0]". Throws if a letter is unknown or ffmpeg fails.
void makeSegmentedClip(const std::string& path, const std::vector<std::pair<char, double>>& segments, int width,
                       int height, bool audio)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string graph;
    std::string labels;
    double total = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string label = "[s" + std::to_string(i) + "]";
        graph += "color=c=" + ffmpegColour(segments[i].first) + ":s=" + size +
                 ":r=25:d=" + std::to_string(segments[i].second) + label + ";";
        // Collected separately because concat needs the labels side by side after the sources;
        // their order is the playing order.
        labels += label;
        total += segments[i].second;
    }
    graph += labels + "concat=n=" + std::to_string(segments.size()) + ":v=1:a=0[out0]";

    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-y",     "-f",       "lavfi",        "-i",        graph};
    if (audio) {
        // The tone is a second input as long as all segments together, so the sound does not stop
        // before the picture.
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(total)});
    }
    const auto dot = path.rfind('.');
    // The extension picks codecs and container. The comparison is case-sensitive, and anything but
    // .avi, .mpg and .wmv, including no extension, gets MPEG-4 in an MP4 container.
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    if (ext == ".avi") {
        args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "3", "-pix_fmt", "yuv420p"});
        if (audio) args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "64k"});
        args.insert(args.end(), {"-f", "avi"});
    } else if (ext == ".mpg") {
        args.insert(args.end(), {"-c:v", "mpeg1video", "-q:v", "3", "-pix_fmt", "yuv420p"});
        if (audio) args.insert(args.end(), {"-c:a", "mp2", "-b:a", "64k"});
        args.insert(args.end(), {"-f", "mpeg"});
    } else if (ext == ".wmv") {
        args.insert(args.end(), {"-c:v", "wmv2", "-q:v", "3", "-pix_fmt", "yuv420p"});
        if (audio) args.insert(args.end(), {"-c:a", "wmav2", "-b:a", "64k"});
        args.insert(args.end(), {"-f", "asf"});
    } else {
        args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "3", "-pix_fmt", "yuv420p"});
        if (audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k"});
        args.insert(args.end(), {"-f", "mp4"});
    }
    // The path must come last: ffmpeg applies the options before an output name to that output.
    args.insert(args.end(), {"-t", std::to_string(total), path});
    if (runCommand(args, "", 120s) != 0) throw std::runtime_error("ffmpeg could not make " + path);
}

// ---------------------------------------------------------------------------------------------
// The X server

namespace {

// Windows come and go while the tests look at them; a request on a vanished window must not
// end the test process, which is what Xlib's default handler does.
int ignoreXError(Display*, XErrorEvent*)
{
    // Xlib ignores this value. The caller learns of the failed request from the zero or null
    // result of its own call.
    return 0;
}

Atom atom(Display* dpy, const char* name)
{
    return XInternAtom(dpy, name, False);
}

// A property as a vector of longs (format 32) or bytes (format 8).
bool property(Display* dpy, Window w, Atom name, Atom type, std::vector<long>* longs, std::string* bytes)
{
    // Stays 0 (None) when the window has no such property, which is how a missing property is told
    // from an empty one below.
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most 256 KiB are read and a longer value is cut
    // off there.
    if (XGetWindowProperty(dpy, w, name, 0, 65536, False, type, &actualType, &actualFormat, &count, &after, &data) !=
            Success ||
        !data) {
        return false;
    }
    bool ok = actualType != 0;
    if (ok && longs && actualFormat == 32) {
        // Xlib hands out format 32 data as an array of C longs, which are 8 bytes wide on 64-bit
        // Linux. Reading it as 32-bit integers would give wrong values.
        const long* values = reinterpret_cast<const long*>(data);
        longs->assign(values, values + count);
    } else if (ok && bytes && actualFormat == 8) {
        bytes->assign(reinterpret_cast<const char*>(data), count);
    } else {
        ok = false;
    }
    XFree(data);
    return ok;
}

}  // namespace

// The empty host display selects Xvfb. It is spelled std::string() because a bare {} would fit the
// overload with server arguments as well.
XServer::XServer(int width, int height) : XServer(width, height, std::string()) {}

XServer::XServer(int width, int height, const std::string& hostDisplay)
    : XServer(width, height, hostDisplay, {})
{
}

XServer::XServer(int width, int height, const std::vector<std::string>& serverArguments)
    : XServer(width, height, std::string(), serverArguments)
{
}

XServer::XServer(int width, int height, const std::string& hostDisplay, const std::vector<std::string>& serverArguments)
    : width_(width), height_(height)
{
    // The handler holds for the whole process, not for one connection, so it is in place before
    // the display is opened.
    XSetErrorHandler(ignoreXError);
    int fds[2];
    // Close-on-exec keeps the pipe out of other child processes; only the write end is handed to
    // the server, through keepFd.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ChildProcess::Options options;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // -displayfd lets the server pick a free display number, so parallel tests never clash.
    if (hostDisplay.empty()) {
        options.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size + "x24", "-nolisten",
                        "tcp",  "-noreset"};
    } else {
        options.argv = {"Xephyr",    "-resizeable", "-displayfd", std::to_string(fds[1]), "-screen", size,
                        "-nolisten", "tcp",         "-noreset"};
        options.display = hostDisplay;
    }
    options.argv.insert(options.argv.end(), serverArguments.begin(), serverArguments.end());
    options.keepFd = fds[1];
    xvfb_ = ChildProcess(options);
    // Our copy of the write end has to go. While it is open, a server that dies would not cause an
    // end of file, and the loop below would wait out its full 30 s.
    close(fds[1]);

    std::string number;
    const auto deadline = Clock::now() + 30s;
    // The server writes its display number and a newline, perhaps in pieces, so the text is
    // complete only once the newline is there. The 200 ms poll lets the deadline be checked in
    // between.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            // End of file without a newline means the server gave up; the check after the loop
            // turns that into an exception.
            if (n <= 0) break;
            number.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
        throw std::runtime_error(options.argv[0] + " did not start (is its package installed?)");
    // "99\n" becomes display ":99".
    number.erase(number.find('\n'));
    display_ = ":" + number;

    // The connection is tried again every 100 ms, as a first attempt may fail.
    waitUntil(
        10s, [&] { return (dpy_ = XOpenDisplay(display_.c_str())) != nullptr; }, 100ms);
    if (!dpy_) throw std::runtime_error("cannot connect to " + options.argv[0] + " at " + display_);
    haveFixes_ = XFixesQueryExtension(dpy_, &fixesEvent_, &fixesError_);
    if (haveFixes_) {
        int major = 4, minor = 0;
        // XFIXES expects a client to announce its version before it uses other requests;
        // cursorHidden() depends on this.
        XFixesQueryVersion(dpy_, &major, &minor);
    }
    // Selected before a player can start, so that creations, maps and pointer motion are queued
    // from the beginning.
    XSelectInput(dpy_, root(), SubstructureNotifyMask | PointerMotionMask);
    // Paint the bare screen magenta, a colour no test clip shows, so an uncovered area stands out.
    XSetWindowBackground(dpy_, root(), 0xFF00FF);
    // A new background shows only once the window is cleared.
    XClearWindow(dpy_, root());
    XSync(dpy_, False);
}

XServer::~XServer()
{
    // The connection is closed while the server still runs; Xlib ends the whole process when it
    // finds its server gone.
    if (dpy_) XCloseDisplay(dpy_);
    xvfb_.stop();
}

XWindow XServer::root() const
{
    return DefaultRootWindow(dpy_);
}

// Takes in what has happened since the last call. Maps and corner motions go into one log in the
// order they arrived, so their indexes can be compared to tell which came first.
void XServer::pumpEvents()
{
    // The round trip brings in the events the server has produced so far; XPending alone could
    // miss some still on their way.
    XSync(dpy_, False);
    while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == CreateNotify && ev.xcreatewindow.parent == root()) {
            // The event carries the size, so it is known even for a window gone before we look.
            createdSizes_[ev.xcreatewindow.window] = {ev.xcreatewindow.width, ev.xcreatewindow.height};
        } else if (ev.type == MapNotify && ev.xmap.event == root()) {
            MapRecord record;
            record.window = ev.xmap.window;
            // A window created before the events were selected has no entry, and its record keeps
            // its default size.
            if (const auto size = createdSizes_.find(ev.xmap.window); size != createdSizes_.end())
                std::tie(record.width, record.height) = size->second;
            record.title = title(ev.xmap.window);
            record.pid = windowPid(ev.xmap.window);
            // With a window manager the mapped child of the root is a frame; name it by its client.
            if (record.title.empty() || record.pid == 0) {
                for (XWindow w : allWindows()) {
                    // A client belongs to the frame if climbing from it ends at the mapped window.
                    // The first such client with a process id gives its title and id.
                    if (w != record.window && topLevelOf(w) == record.window && windowPid(w) != 0) {
                        record.title = title(w);
                        record.pid = windowPid(w);
                        break;
                    }
                }
            }
            maps_.push_back(record);
            log_.push_back({'m', ev.xmap.window});
        } else if (ev.type == MotionNotify && ev.xmotion.x_root == width_ - 1 && ev.xmotion.y_root == height_ - 1) {
            // The corner is the last pixel, 1279,719 on a 1280x720 screen. Only the first visit is
            // remembered, as the index its log entry is about to get.
            if (!firstCornerMotion_) firstCornerMotion_ = log_.size();
            log_.push_back({'c', 0});
        }
    }
}

// The index is a place in the same log as firstCornerMotion_. Only maps already taken in by
// pumpEvents() are found.
std::optional<size_t> XServer::firstMapOf(XWindow topLevel) const
{
    for (size_t i = 0; i < log_.size(); ++i) {
        if (log_[i].first == 'm' && log_[i].second == topLevel) return i;
    }
    return std::nullopt;
}

// Walks the tree level by level, so a parent comes before its children. The root itself is not in
// the result.
std::vector<XWindow> XServer::allWindows() const
{
    std::vector<XWindow> result;
    std::deque<Window> queue = {root()};
    while (!queue.empty()) {
        const Window w = queue.front();
        queue.pop_front();
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // A window that has vanished since it was queued is skipped and the walk goes on.
        if (!XQueryTree(dpy_, w, &rootReturn, &parent, &children, &count)) continue;
        for (unsigned int i = 0; i < count; ++i) {
            result.push_back(children[i]);
            queue.push_back(children[i]);
        }
        if (children) XFree(children);
    }
    return result;
}

std::string XServer::title(XWindow w) const
{
    std::string name;
    // The UTF-8 title is preferred; the older WM_NAME serves only when that one cannot be read.
    if (property(dpy_, w, atom(dpy_, "_NET_WM_NAME"), atom(dpy_, "UTF8_STRING"), nullptr, &name)) return name;
    if (property(dpy_, w, XA_WM_NAME, AnyPropertyType, nullptr, &name)) return name;
    return {};
}

pid_t XServer::windowPid(XWindow w) const
{
    std::vector<long> values;
    if (property(dpy_, w, atom(dpy_, "_NET_WM_PID"), XA_CARDINAL, &values, nullptr) && !values.empty())
        return static_cast<pid_t>(values[0]);
    // 0 stands for no known process, whether the property is missing or the window is gone.
    return 0;
}

bool XServer::viewable(XWindow w) const
{
    XWindowAttributes a;
    // IsViewable also requires every ancestor to be mapped, so a window inside a hidden frame does
    // not count.
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

bool XServer::overrideRedirect(XWindow w) const
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, w, &a) && a.override_redirect;
}

std::optional<Rect> XServer::rootGeometry(XWindow w) const
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame. Translating the window's own origin gives its place on the screen.
    if (!XTranslateCoordinates(dpy_, w, root(), 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{x, y, a.width, a.height};
}

// Climbs to the child of the root that holds the window: the frame under a reparenting window
// manager, otherwise the window itself. Returns 0 if a window on the way has vanished.
XWindow XServer::topLevelOf(XWindow w) const
{
    Window current = w;
    while (true) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy_, current, &rootReturn, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == rootReturn || parent == 0) return current;
        current = parent;
    }
}

std::vector<XWindow> XServer::viewableTitled(const std::string& wanted) const
{
    std::vector<XWindow> result;
    for (XWindow w : allWindows()) {
        if (title(w) == wanted && viewable(w)) result.push_back(w);
    }
    return result;
}

std::vector<XWindow> XServer::viewableOfPid(pid_t pid) const
{
    std::vector<XWindow> result;
    for (XWindow w : allWindows()) {
        if (windowPid(w) == pid && viewable(w)) result.push_back(w);
    }
    return result;
}

// The X server lists children from bottom to top, so the last element is the topmost window.
std::vector<XWindow> XServer::stacking() const
{
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<XWindow> result;
    if (XQueryTree(dpy_, root(), &rootReturn, &parent, &children, &count)) {
        result.assign(children, children + count);
        if (children) XFree(children);
    }
    return result;
}

// The window manager keeps this property on the root; without one the result is 0.
XWindow XServer::activeWindow() const
{
    std::vector<long> values;
    if (property(dpy_, root(), atom(dpy_, "_NET_ACTIVE_WINDOW"), XA_WINDOW, &values, nullptr) && !values.empty())
        return static_cast<XWindow>(values[0]);
    return 0;
}

// Left, right, top and bottom widths, or an empty vector when the property is missing.
std::vector<long> XServer::frameExtents(XWindow w) const
{
    std::vector<long> values;
    property(dpy_, w, atom(dpy_, "_NET_FRAME_EXTENTS"), XA_CARDINAL, &values, nullptr);
    return values;
}

Rgb XServer::pixel(int x, int y) const
{
    XImage* image = XGetImage(dpy_, root(), x, y, 1, 1, AllPlanes, ZPixmap);
    // Far outside the tolerance of every palette colour, so classify() answers '?' instead of
    // mistaking a failed read for black.
    if (!image) return {-1000, -1000, -1000};
    const unsigned long p = XGetPixel(image, 0, 0);
    Visual* visual = DefaultVisual(dpy_, DefaultScreen(dpy_));
    // Shifts the mask down to bit 0 and scales the value to 0 to 255. For mask 0xFF0000 the shift
    // is 16 and the remaining mask 0xFF; a 5-bit channel at 31 gives 31 * 255 / 31 = 255. A zero
    // mask ends the loop at once and gives 0.
    auto channel = [p](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        const unsigned long value = (p >> shift) & mask;
        return mask ? static_cast<int>(value * 255 / mask) : 0;
    };
    Rgb c{channel(visual->red_mask), channel(visual->green_mask), channel(visual->blue_mask)};
    XDestroyImage(image);
    return c;
}

// Fetches the whole screen in one request, so the pixels belong together, unlike many calls of
// pixel(). They are stored row by row: (x, y) is at y * width + x. On failure the image is
// returned with no pixels.
Image XServer::grab() const
{
    Image result;
    XWindowAttributes a;
    // The current size is asked for because a resizeable Xephyr screen may no longer have the size
    // it started with.
    if (!XGetWindowAttributes(dpy_, root(), &a)) return result;
    XImage* image = XGetImage(dpy_, root(), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return result;
    const auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return std::pair{shift, mask};
    };
    const auto [rs, rm] = shiftOf(image->red_mask);
    const auto [gs, gm] = shiftOf(image->green_mask);
    const auto [bs, bm] = shiftOf(image->blue_mask);
    const auto scale = [](unsigned long p, int shift, unsigned long mask) {
        return mask ? static_cast<int>(((p >> shift) & mask) * 255 / mask) : 0;
    };
    result.width = a.width;
    result.height = a.height;
    result.pixels.reserve(static_cast<size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            result.pixels.push_back({scale(p, rs, rm), scale(p, gs, gm), scale(p, bs, bm)});
        }
    }
    XDestroyImage(image);
    return result;
}

std::pair<int, int> XServer::pointer() const
{
    Window rootReturn = 0, child = 0;
    int rx = -1, ry = -1, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy_, root(), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

void XServer::setScreenSaverTimeout(int seconds)
{
    // The same value serves as the idle time and the cycling interval; 0 switches the saver off.
    XSetScreenSaver(dpy_, seconds, seconds, PreferBlanking, AllowExposures);
    XSync(dpy_, False);
}

bool XServer::screenSaverOn() const
{
    XScreenSaverInfo info{};
    // Also false when the server has no screen saver extension, since the query then returns 0.
    return XScreenSaverQueryInfo(dpy_, root(), &info) && info.state == ScreenSaverOn;
}

// A cursor counts as hidden when all its pixels are fully transparent. If the image cannot be
// fetched, the answer is not hidden.
bool XServer::cursorHidden() const
{
    if (!haveFixes_) throw std::runtime_error("the X server lacks XFIXES");
    XFixesCursorImage* image = XFixesGetCursorImage(dpy_);
    if (!image) return false;
    bool hidden = true;
    const size_t count = static_cast<size_t>(image->width) * image->height;
    for (size_t i = 0; i < count; ++i) {
        // The pixels are ARGB, each stored in an unsigned long; the top byte of the 32-bit value
        // is the alpha.
        if ((image->pixels[i] >> 24) & 0xff) {
            hidden = false;
            break;
        }
    }
    XFree(image);
    return hidden;
}

// Drops ignored letters first and then merges repeats. "KKRRKRG" with "K" ignored gives "RG": the
// K between two reds does not split them into two.
std::string sequenceOf(const std::string& samples, const std::string& ignore)
{
    std::string seq;
    for (char c : samples) {
        if (ignore.find(c) != std::string::npos) continue;
        if (seq.empty() || seq.back() != c) seq += c;
    }
    return seq;
}

// Shortens samples to runs for failure messages: "RRRGG" becomes "R3 G2 ".
std::string describe(const std::string& samples)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < samples.size();) {
        std::size_t j = i;
        while (j < samples.size() && samples[j] == samples[i]) ++j;
        out << samples[i] << (j - i) << ' ';
        i = j;
    }
    return out.str();
}

std::vector<std::string> sanitizerEnvironment(bool traced, bool openGl)
{
    std::vector<std::string> environment;
    if (const char* preload = std::getenv("LUMILOOP_SANITIZER_PRELOAD"); openGl && preload && *preload)
        environment.push_back(std::string("LD_PRELOAD=") + preload);
    // Leak detection does not work in a process that is already being traced. The setting is
    // appended because a later option overrides an earlier one.
    if (const char* options = std::getenv("ASAN_OPTIONS"); traced && options)
        environment.push_back(std::string("ASAN_OPTIONS=") + options + ":detect_leaks=0");
    return environment;
}

void ShowUnderTest::TearDown()
{
    if (player.started() && HasFailure()) {
        // The state is read before stop() below, which would otherwise hide whether the player had
        // ended by itself.
        const bool ended = !player.running();
        std::cerr << "---- player output ("
                  << (ended ? "ended with " + std::to_string(player.exitStatus().value_or(-1)) : "running") << ") ----\n"
                  << readText(player.logPath()) << "-----------------------\n";
    }
    player.stop();
    stopHelpers();
    windowManager.stop();
    // The server goes last, after the programs that are connected to it.
    x.reset();
}

void ShowUnderTest::startScreen(int width, int height, bool withWindowManager,
                                const std::vector<std::string>& serverArguments)
{
    x = std::make_unique<XServer>(width, height, serverArguments);
    W = width;
    H = height;
    if (!withWindowManager) return;
    // A failed assertion returns from this function only; the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_TRUE(startOpenbox(*x, windowManager, logs.path() + "/openbox.log"));
}

namespace {

// The window needs only to exist with this title; it is not required to be viewable.
bool openboxRunning(const XServer& x)
{
    for (XWindow w : x.allWindows()) {
        if (x.title(w) == "Openbox") return true;
    }
    return false;
}

}  // namespace

::testing::AssertionResult startOpenbox(XServer& x, ChildProcess& windowManager, const std::string& logPath)
{
    ChildProcess::Options o;
    o.argv = {"openbox", "--sm-disable"};
    o.display = x.display();
    o.logPath = logPath;
    windowManager = ChildProcess(o);
    if (waitUntil(30s, [&] {
            x.pumpEvents();
            return openboxRunning(x);
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "openbox did not start: " << readText(logPath);
}

bool ShowUnderTest::windowManagerRunning() const
{
    return openboxRunning(*x);
}

// The player looks for its show beside its own executable, so it is copied into the folder with
// the clips. A non-empty LUMILOOP_E2E_PLAYER replaces the given executable, and an earlier copy is
// overwritten.
std::string copyPlayer(const std::string& executable, const std::string& dir, std::filesystem::perms permissions)
{
    namespace fs = std::filesystem;
    const char* other = std::getenv("LUMILOOP_E2E_PLAYER");
    const std::string exe = dir + "/lumiloop";
    fs::copy_file(other && *other ? other : executable, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, permissions);
    return exe;
}

std::vector<std::string> launcherWords()
{
    std::vector<std::string> result;
    const char* launcher = std::getenv("LUMILOOP_E2E_LAUNCHER");
    // Splits at white space only; quotes have no meaning, so a single word cannot contain a space.
    // An unset variable gives an empty list.
    std::istringstream words(launcher ? launcher : "");
    for (std::string word; words >> word;) result.push_back(word);
    return result;
}

ChildProcess ShowUnderTest::launch(const std::string& dir, const std::string& logPath, const Start& how)
{
    namespace fs = std::filesystem;
    // Others may read and run the copy, so that a start through runAs can work under a different
    // user.
    const std::string exe =
        copyPlayer(executable_, dir,
                   fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                       fs::perms::others_exec);
    ChildProcess::Options o;
    // The command line is built from the outside in: runAs, launcher, player, arguments. Each
    // wrapper starts what stands to its right.
    o.argv = how.runAs;
    const auto launcher = launcherWords();
    o.argv.insert(o.argv.end(), launcher.begin(), launcher.end());
    o.argv.push_back(exe);
    o.argv.insert(o.argv.end(), how.arguments.begin(), how.arguments.end());
    o.cwd = how.cwd;
    // A display named in the start options wins; otherwise the fixture's own server is used, if
    // there is one.
    o.display = how.display.empty() && x ? x->display() : how.display;
    o.logPath = logPath;
    o.environment = sanitizerEnvironment();
    o.environment.insert(o.environment.end(), how.environment.begin(), how.environment.end());
    return ChildProcess(o);
}

void ShowUnderTest::startPlayer(const Start& how)
{
    player = launch(folder.path(), logs.path() + "/player.log", how);
}

// Samples until enough() is satisfied, time runs out or the player ends. The caller gets what was
// collected in each case and has to judge it.
std::string ShowUnderTest::sampleColours(int px, int py, std::chrono::milliseconds timeout,
                                         const std::function<bool(const std::string&)>& enough,
                                         const std::string& from, std::chrono::milliseconds interval)
{
    std::string samples;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && player.running() && !enough(samples)) {
        const char colour = colourAt(px, py);
        // Nothing is recorded until a colour from the from set appears; after that everything is,
        // '?' included. With from "R", the colours G, G, R, G give "RG".
        if (!samples.empty() || from.empty() || from.find(colour) != std::string::npos) samples += colour;
        // Checked again right after the new sample, to save one more interval of sleep.
        if (enough(samples)) break;
        std::this_thread::sleep_for(interval);
    }
    return samples;
}

std::string ShowUnderTest::sampleSequence(int px, int py, std::size_t count, std::chrono::milliseconds timeout,
                                          const std::string& from, const std::string& ignore)
{
    // Counts colour changes, not samples: for a count of 3, "RRGGB" is enough, as it reduces to
    // "RGB".
    return sampleColours(
        px, py, timeout, [&](const std::string& samples) { return sequenceOf(samples, ignore).size() >= count; },
        from);
}

XWindow ShowUnderTest::waitForMainWindow(std::chrono::milliseconds timeout)
{
    XWindow found = 0;
    waitUntil(timeout, [&] {
        x->pumpEvents();
        for (XWindow w : x->viewableOfPid(player.pid())) {
            if (x->title(w) != kPlayerTitle) {
                found = w;
                break;
            }
        }
        // The wait also ends when the player does, so a crash at start does not use up the
        // timeout; the result is then 0 if no window was found.
        return found != 0 || !player.running();
    });
    return found;
}

void ShowUnderTest::doubleClickEndsPlayer(int px, int py)
{
    // The leading :: is needed: inside the class the plain name finds this method, not the free
    // function with the same name.
    ASSERT_TRUE(::doubleClickEndsPlayer(player, x->display(), px, py));
}
