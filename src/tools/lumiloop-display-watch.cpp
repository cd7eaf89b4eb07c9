// SPDX-License-Identifier: GPL-2.0-or-later
// lumiloop-display-watch: holds a connection to the graphical session's display (the Wayland
// compositor's socket when WAYLAND_DISPLAY is set, else the X server of DISPLAY) and ends once
// that display has closed: the session is over. Run by lumiloop-display.service, which the
// shows' session target is bound to, so the shows stop at logout on desktops that have no
// graphical-session.target of their own.
//
// Tells systemd when it is connected (Type=notify); exits 1 when there is no display to connect
// to, 0 when the display has closed.
#include <systemd/sd-daemon.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A connection to the compositor that never sends a request: the compositor keeps it open, and
// it ends (the socket reads end of file) when the compositor does.
int connectWayland(const std::string& name)
{
    std::string path = name;
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return -1;
        path = std::string(runtime) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool waitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, -1);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

int main()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    if (wayland && *wayland) {
        const int fd = connectWayland(wayland);
        if (fd < 0) {
            std::fprintf(stderr, "lumiloop-display-watch: cannot connect to the Wayland display \"%s\"\n", wayland);
            return 1;
        }
        sd_notify(0, "READY=1");
        char buffer[4096];
        while (waitReadable(fd)) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
        std::fprintf(stderr, "lumiloop-display-watch: the Wayland display \"%s\" has closed\n", wayland);
        return 0;
    }
    if (x11 && *x11) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            std::fprintf(stderr, "lumiloop-display-watch: cannot connect to the X display \"%s\"\n", x11);
            return 1;
        }
        sd_notify(0, "READY=1");
        const int fd = xcb_get_file_descriptor(connection);
        while (!xcb_connection_has_error(connection) && waitReadable(fd)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) std::free(event);
        }
        std::fprintf(stderr, "lumiloop-display-watch: the X display \"%s\" has closed\n", x11);
        return 0;
    }
    std::fprintf(stderr, "lumiloop-display-watch: neither WAYLAND_DISPLAY nor DISPLAY is set\n");
    return 1;
}
