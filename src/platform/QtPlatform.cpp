// SPDX-License-Identifier: GPL-2.0-or-later
// The platform services on Qt, Linux and X11.
#include "platform/QtPlatform.h"

#include "platform/idle/IdleInhibitor.h"
#include "platform/idle/LogindIdleInhibitor.h"
#include "platform/ReloadSignal.h"
#include "platform/session/ShellOverview.h"
#include "platform/x11/ScreenClaim.h"
#include "platform/x11/X11Stacking.h"
#if defined(LUMILOOP_HAVE_WAYLAND)
#include "platform/wayland/OutputClaim.h"
#include "platform/wayland/WaylandIdleInhibitor.h"
#include "platform/wayland/WaylandNative.h"
#endif
#include "platform/x11/WindowGoneWatch.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include "platform/x11/XcbAtom.h"

namespace {

// The id desktops list idle inhibitors by: the desktop entry's name without ".desktop".
constexpr const char* kApplicationId = "org.lumiloop.Lumiloop";

// xscreensaver blanks on its own idle timer, whatever the X server's screen saver does. Its
// client protocol (what "xscreensaver-command -deactivate" sends) counts as user activity and
// restarts that timer: a SCREENSAVER client message carrying DEACTIVATE, sent to the window
// that holds the _SCREENSAVER_VERSION property. Sent well within its shortest timeout (one
// minute) for as long as the show runs.
constexpr int kXScreenSaverPokeMs = 20'000;

// Every request is checked, so a window that goes away meanwhile costs nothing and is not
// reported as an X error.
void deactivateXScreenSaver(xcb_connection_t* connection, xcb_window_t root)
{
    // The atom exists once an xscreensaver has run on this display.
    const xcb_atom_t version = internAtom(connection, "_SCREENSAVER_VERSION", true);
    if (version == XCB_ATOM_NONE) return;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    xcb_window_t target = XCB_WINDOW_NONE;
    for (int i = 0; i < xcb_query_tree_children_length(tree) && target == XCB_WINDOW_NONE; ++i) {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            connection, xcb_get_property(connection, false, children[i], version, XCB_ATOM_STRING, 0, 0), nullptr);
        if (property && property->type != XCB_ATOM_NONE) target = children[i];
        std::free(property);
    }
    std::free(tree);
    if (target == XCB_WINDOW_NONE) return;

    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = internAtom(connection, "SCREENSAVER");
    event.data.data32[0] = internAtom(connection, "DEACTIVATE");
    std::free(xcb_request_check(connection, xcb_send_event_checked(connection, false, target, XCB_EVENT_MASK_NO_EVENT,
                                                                    reinterpret_cast<const char*>(&event))));
}

// Whether the X server is Xwayland, which names its outputs XWAYLAND<n> and (from version 23)
// offers an extension of that name. Under Xwayland the compositor owns the pointer: a warp
// does nothing useful, and Xwayland without a seat (weston headless) crashes on it.
bool onXwayland(Display* display)
{
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)) return true;
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->name().startsWith(QLatin1String("XWAYLAND"))) return true;
    return false;
}

#if defined(LUMILOOP_HAVE_WAYLAND)
// The Wayland socket's path, as the compositor's clients reach it.
std::string waylandSocketPath()
{
    const std::string name = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0")).toStdString();
    if (!name.empty() && name.front() == '/') return name;
    return qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/" + name;
}
#endif

// A cursor with no visible pixel. Qt's blank cursor does not reach a Wayland compositor (the
// arrow stays); a transparent picture does, on every platform.
QCursor transparentCursor()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return QCursor(pixmap, 0, 0);
}

}  // namespace

QtPlatform::QtPlatform(std::string sessionBus) : sessionBus_(std::move(sessionBus))
{
    // The id a Wayland compositor knows the show by (its rules that keep it on top and
    // focused), and the one the desktop entry carries.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
}

// Releases the idle inhibitor while the application object still exists.
QtPlatform::~QtPlatform() = default;

std::string QtPlatform::moduleFileName() const
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return path.string();
    return QCoreApplication::applicationFilePath().toStdString();
}

ScreenSize QtPlatform::primaryScreenSize() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QRect geometry = screen->geometry();
    return {geometry.width(), geometry.height()};
}

void QtPlatform::setCursorPos(int x, int y)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // Like the system does, keep the pointer on the screen: a position past the edge
    // lands on the last pixel of the primary screen, not on a neighbouring screen.
    const QRect geometry = screen->geometry();
    // On a scaled screen Qt's positions are in units of several pixels, so its last position
    // is not the screen's last pixel. X takes the position in the screen's own pixels (Qt keeps
    // a screen's top-left corner the same in both).
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->display()) {
        const qreal ratio = screen->devicePixelRatio();
        const int width = qRound(geometry.width() * ratio), height = qRound(geometry.height() * ratio);
        const int left = std::clamp(qRound(x * ratio), 0, std::max(0, width - 1));
        const int top = std::clamp(qRound(y * ratio), 0, std::max(0, height - 1));
        Display* display = x11->display();
        // The pointer stays where it is, hidden over the show.
        if (onXwayland(display)) return;
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, geometry.x() + left, geometry.y() + top);
        XFlush(display);
        return;
    }
#if defined(LUMILOOP_HAVE_WAYLAND)
    // No Wayland client may move the pointer: it stays hidden over the show.
    if (WaylandNative::active()) return;
#endif
    const int left = std::clamp(x, 0, std::max(0, geometry.width() - 1));
    const int top = std::clamp(y, 0, std::max(0, geometry.height() - 1));
    QCursor::setPos(screen, geometry.x() + left, geometry.y() + top);
}

void QtPlatform::showCursor(bool show)
{
    if (show == !cursorHidden_) return;
    if (show)
        QGuiApplication::restoreOverrideCursor();
    else if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        QGuiApplication::setOverrideCursor(transparentCursor());
    else
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    cursorHidden_ = !show;
}

void QtPlatform::keepDisplayAwake()
{
    if (!idleInhibitor_) {
        idleInhibitor_ = std::make_unique<IdleInhibitor>(sessionBus_, kApplicationId, "Playing a show");
        idleInhibitor_->hold();
    }
    // Idle daemons of desktops without a session idle service (swayidle on wlroots
    // compositors, where the show runs on Xwayland) look at the login manager instead.
    if (!logindInhibitor_) {
        logindInhibitor_ = std::make_unique<LogindIdleInhibitor>("Lumiloop", "Playing a show");
        logindInhibitor_->hold();
    }
#if defined(LUMILOOP_HAVE_WAYLAND)
    // On Wayland only the compositor blanks, and only an inhibitor on a surface of ours stops it.
    if (!waylandInhibitor_ && window_ && WaylandNative::active()) {
        window_->winId();
        waylandInhibitor_ = std::make_unique<WaylandIdleInhibitor>(window_->windowHandle());
    }
#endif
    // GNOME starts in its Activities overview, where the show is only a thumbnail until someone
    // presses a key: the shell is asked to leave it.
    if (!shellOverview_) {
        shellOverview_ = std::make_unique<ShellOverview>(sessionBus_);
        shellOverview_->leave();
    }
    if (displayKeptAwake_) return;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && !xscreensaverPoke_) {
        xcb_connection_t* connection = x11->connection();
        xcb_screen_t* screen = connection ? xcb_setup_roots_iterator(xcb_get_setup(connection)).data : nullptr;
        if (screen) {
            const xcb_window_t root = screen->root;
            xscreensaverPoke_ = new QTimer(&screenWatch_);
            QObject::connect(xscreensaverPoke_, &QTimer::timeout, xscreensaverPoke_,
                             [connection, root] { deactivateXScreenSaver(connection, root); });
            xscreensaverPoke_->start(kXScreenSaverPokeMs);
            deactivateXScreenSaver(connection, root);
        }
    }
    // Suspends the X server's screen saver and display power management for as long as
    // this connection lives; the server restores them when the program ends.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        Display* display = x11->display();
        int eventBase = 0;
        int errorBase = 0;
        if (display && XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
            XScreenSaverSuspend(display, True);
            XResetScreenSaver(display);
            XFlush(display);
            displayKeptAwake_ = true;
        }
    }
}

void QtPlatform::onPrimaryScreenChanged(std::function<void()> changed)
{
    const bool watching = static_cast<bool>(screenChanged_);
    screenChanged_ = std::move(changed);
    if (watching || !screenChanged_) return;

    const auto notify = [this] {
        if (screenChanged_) screenChanged_();
    };
    // Follows whichever screen is primary: its geometry, and the moment another one takes
    // its place (Qt names a new primary when the old one goes away, and again when it returns).
    auto follow = [this, notify](QScreen* primary) {
        QObject::disconnect(primaryGeometry_);
        if (primary) primaryGeometry_ = QObject::connect(primary, &QScreen::geometryChanged, &screenWatch_, notify);
    };
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, &screenWatch_,
                     [follow, notify](QScreen* primary) {
                         follow(primary);
                         notify();
                     });
    follow(QGuiApplication::primaryScreen());
}

void QtPlatform::messageBox(const std::string& caption, const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLocal8Bit(caption.data(), qsizetype(caption.size())),
                    QString::fromLocal8Bit(text.data(), qsizetype(text.size())), QMessageBox::Ok, window_);
    // A box is what the program shows now, and its event loop keeps the GUI thread turning:
    // the service manager hears so while the box waits for the user.
    serviceNotifier_.ready();
    QTimer ping;
    QObject::connect(&ping, &QTimer::timeout, [this] { serviceNotifier_.alive(); });
    ping.start(1000);
    box.exec();
}

void QtPlatform::exitProcess(int code)
{
    std::fflush(nullptr);
    // At once: no window is shown and no event loop runs after this.
    std::_Exit(code);
}

void QtPlatform::notifyServiceReady()
{
    serviceNotifier_.ready();
}

void QtPlatform::notifyServiceAlive()
{
    serviceNotifier_.alive();
}

void QtPlatform::notifyServiceStatus(const std::string& text)
{
    serviceNotifier_.status(text);
}

void QtPlatform::claimScreen(std::function<void()> replaced)
{
#if defined(LUMILOOP_HAVE_WAYLAND)
    if (WaylandNative::active()) {
        if (outputClaim_) return;
        const QScreen* screen = QGuiApplication::primaryScreen();
        const std::string output = screen && !screen->name().isEmpty() ? screen->name().toStdString() : "-";
        outputClaim_ = std::make_unique<OutputClaim>(OutputClaim::socketName(::getuid(), waylandSocketPath(), output),
                                                     std::move(replaced));
        outputClaim_->claim();
        return;
    }
#endif
    if (screenClaim_ || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return;
    screenClaim_ = std::make_unique<ScreenClaim>(std::move(replaced));
    screenClaim_->claim();
}

bool QtPlatform::windowCovered(const QWidget& window) const
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window.isVisible()) return false;
    return x11WindowCovered(x11->connection(), static_cast<std::uint32_t>(window.winId()));
}

void QtPlatform::onReloadRequested(std::function<void()> reload)
{
    reloadSignal_ = std::make_unique<ReloadSignal>(std::move(reload));
}

void QtPlatform::onWindowGone(std::function<void()> gone)
{
    if (!window_ || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) return;
    windowGoneWatch_ = std::make_unique<WindowGoneWatch>(window_, std::move(gone));
}
