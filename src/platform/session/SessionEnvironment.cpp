// SPDX-License-Identifier: GPL-2.0-or-later
// What the process takes from its session before the toolkit starts: no bus, no runtime folder,
// no noise, and a display it can reach.
#include "platform/session/SessionEnvironment.h"

#include "platform/idle/IdleInhibitor.h"
#include "platform/session/SessionPolicy.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

#include <alsa/asoundlib.h>

#if defined(LUMILOOP_HAVE_WAYLAND)
#include "platform/wayland/WaylandProbe.h"
#endif

namespace {

// How long a Wayland compositor may take to list what it offers.
constexpr auto kCompositorWait = std::chrono::seconds(5);

// What the compositor offers, asked once per process (the answer holds for its life) and only
// when the choice of platform needs it.
WaylandOffer compositorOffer()
{
#if defined(LUMILOOP_HAVE_WAYLAND)
    static const WaylandOffer offer = probeWaylandDisplay(kCompositorWait);
    return offer;
#else
    return {};
#endif
}

bool haveQtWaylandPlugin()
{
#if defined(LUMILOOP_HAVE_WAYLAND)
    const QString platforms = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QLatin1String("/platforms/");
    return QFileInfo::exists(platforms + QLatin1String("libqwayland-generic.so")) ||
           QFileInfo::exists(platforms + QLatin1String("libqwayland-egl.so"));
#else
    return false;
#endif
}

// The facts the session policy decides from, read from this process.
SessionFacts processFacts()
{
    SessionFacts facts;
    facts.env = [](const char* name) -> std::optional<std::string> {
        if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
        return qgetenv(name).toStdString();
    };
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    facts.busSocketInRuntimeDir = !runtimeDir.isEmpty() && ::stat((runtimeDir + "/bus").constData(), &info) == 0 &&
                                  S_ISSOCK(info.st_mode);
    facts.wayland = compositorOffer;
    facts.qtWaylandPlugin = haveQtWaylandPlugin();
    return facts;
}

// A folder below which nothing can be created, whoever the user is (root included): the
// path goes through a device file, not a directory. It exists, so Qt takes it as the
// temp folder as given.
constexpr const char* kUncreatable = "/dev/null";

// How long an X server may take to accept the connection before the display counts as gone.
constexpr auto kDisplayWait = std::chrono::seconds(5);

// While QApplication starts without a runtime directory, Qt looks for a sandbox marker
// there, falls back to $TMPDIR/runtime-<user> and says so; the player needs no runtime
// directory, so that warning is no news.
void dropRuntimeDirectoryWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths:"))) return;
    // Everything else as Qt's own handler prints it, on standard error (the journal under the
    // service); the handler is in place only while QApplication is built.
    const QString line = qFormatLogMessage(type, context, message);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// ALSA reports a missing sound card line by line on standard error each time an output is
// opened; the media device then plays silently, which is what a screen without sound expects.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Connects to the display the way Qt's X11 platform does (DISPLAY, XAUTHORITY, the default
// authority file) and disconnects again; the reason it failed, or nothing.
std::optional<std::string> tryDisplay(const std::string& name)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    switch (error) {
    case 0:
        return std::nullopt;
    case XCB_CONN_CLOSED_PARSE_ERR:
        return "DISPLAY \"" + name + "\" is not an X display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return "X display \"" + name + "\" has no such screen";
    default:
        return "cannot connect to X display \"" + name +
               "\": no X server there, or it refused this user (check DISPLAY and XAUTHORITY)";
    }
}

}  // namespace

std::string SessionEnvironment::applyToProcess()
{
    snd_lib_error_set_handler(ignoreAlsaMessage);
    // PipeWire's client library logs to standard error when it finds no configuration or no
    // server, as on a desktop that plays sound through PulseAudio; the media device then
    // tries the next output.
    // On a Wayland session the show is a native Wayland client where the compositor can show
    // its window (choosePlatform): only a Wayland surface can hold the compositor's idle
    // inhibitor, and Xwayland without a seat has crashed on a pointer warp. Xwayland is used
    // where the compositor cannot.
    // The session bus belongs to the idle inhibitor alone, which reaches it from a thread of
    // its own and never waits on it. Every other library in the process finds no bus and goes
    // on at once: Qt, and the sound libraries, which connect to the session bus on the thread
    // that opens the sound output (PipeWire's realtime module asks the desktop portal there,
    // through ALSA's default device) and wait without limit for a bus that accepts the
    // connection but never answers. Without a bus in the session, none is ever autolaunched.
    // Qt's accessibility bridge (AT-SPI) stays off. When the window is first shown it asks the
    // session bus where the accessibility bus is, on the GUI thread and without a time limit,
    // or takes the address from the X root window and connects to that bus. A signage screen
    // nobody operates has no use for a screen reader, so the bridge is given an accessibility
    // bus that cannot be reached: its one connection attempt fails at once.
    const SessionSettings settings = sessionSettings(processFacts());
    for (const auto& [name, value] : settings.set) qputenv(name.c_str(), QByteArray::fromStdString(value));
    if (!settings.busSocket.empty()) return IdleInhibitor::socketAddress(settings.busSocket);
    return settings.busAddress;
}

std::optional<std::string> SessionEnvironment::displayProblem()
{
    const SessionFacts facts = processFacts();
    if (auto problem = waylandDisplayProblem(facts)) return problem;
    if (!sessionUsesX(facts)) return std::nullopt;
    if (auto problem = displayNameProblem(facts)) return problem;
    const std::string name = qEnvironmentVariable("DISPLAY").toStdString();

    // A server that accepts the connection but never answers must not hold the start up:
    // the attempt runs on a thread of its own, left behind when it takes too long.
    struct Attempt {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::string> problem;
    };
    // libxcb writes a server's refusal ("Invalid MIT-MAGIC-COOKIE-1 key") straight to standard
    // error: it is caught meanwhile and becomes part of the one line reported.
    int caught[2] = {-1, -1};
    const int savedError = ::dup(STDERR_FILENO);
    if (savedError >= 0 && ::pipe2(caught, O_CLOEXEC | O_NONBLOCK) == 0) {
        ::dup2(caught[1], STDERR_FILENO);
        ::close(caught[1]);
    }
    const auto refusal = [&] {
        std::string said;
        if (savedError < 0) return said;
        ::dup2(savedError, STDERR_FILENO);
        ::close(savedError);
        if (caught[0] < 0) return said;
        char buffer[512];
        const ssize_t got = ::read(caught[0], buffer, sizeof buffer);
        ::close(caught[0]);
        for (ssize_t i = 0; i < got; ++i) said += buffer[i] == '\n' ? ' ' : buffer[i];
        while (!said.empty() && said.back() == ' ') said.pop_back();
        return said.empty() ? said : " (the server said: " + said + ")";
    };

    auto attempt = std::make_shared<Attempt>();
    std::thread([attempt, name] {
        std::optional<std::string> problem = tryDisplay(name);
        std::lock_guard lock(attempt->mutex);
        attempt->problem = std::move(problem);
        attempt->finished = true;
        attempt->done.notify_all();
    }).detach();
    std::unique_lock lock(attempt->mutex);
    const bool finished = attempt->done.wait_for(lock, kDisplayWait, [&] { return attempt->finished; });
    const std::string said = refusal();
    if (!finished) return "X display \"" + name + "\" does not answer";
    if (attempt->problem) return *attempt->problem + said;
    return std::nullopt;
}

SessionEnvironment::SessionEnvironment()
{
    if (!tmpdirNeedsHiding(processFacts())) return;
    tmpdirReplaced_ = true;
    if (qEnvironmentVariableIsSet("TMPDIR")) tmpdir_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", kUncreatable);
    previousHandler_ = qInstallMessageHandler(dropRuntimeDirectoryWarnings);
}

SessionEnvironment::~SessionEnvironment()
{
    if (!tmpdirReplaced_) return;
    qInstallMessageHandler(previousHandler_);
    if (tmpdir_)
        qputenv("TMPDIR", *tmpdir_);
    else
        qunsetenv("TMPDIR");
}
