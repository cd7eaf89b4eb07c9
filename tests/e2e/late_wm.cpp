// SPDX-License-Identifier: GPL-2.0-or-later
// A window manager that is slow to map windows, as a busy desktop is at login: it takes over
// the root window's map and configure requests, grants configure requests at once and maps each
// window only after a delay. It draws no frames and knows no window states.
// Usage: late_wm SECONDS (on the display in DISPLAY). Prints "ready" once it manages the screen.
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

namespace {
// A window may be gone by the time it is mapped or configured: not this program's concern.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: late_wm SECONDS\n");
        return 2;
    }
    const auto delay = std::chrono::milliseconds(static_cast<long>(std::atof(argv[1]) * 1000));
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    std::deque<std::pair<Clock::time_point, Window>> pending;  // windows to map, oldest first
    for (;;) {
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == MapRequest) {
                pending.emplace_back(Clock::now() + delay, e.xmaprequest.window);
            } else if (e.type == ConfigureRequest) {
                const XConfigureRequestEvent& r = e.xconfigurerequest;
                XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                XConfigureWindow(dpy, r.window, static_cast<unsigned>(r.value_mask), &changes);
            }
        }
        while (!pending.empty() && pending.front().first <= Clock::now()) {
            XMapWindow(dpy, pending.front().second);
            pending.pop_front();
        }
        XFlush(dpy);
        int timeout = -1;
        if (!pending.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().first - Clock::now());
            timeout = static_cast<int>(std::max<long>(0, left.count()));
        }
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        if (poll(&fd, 1, timeout) < 0) return 1;
        if (fd.revents & (POLLHUP | POLLERR)) return 0;
    }
}
