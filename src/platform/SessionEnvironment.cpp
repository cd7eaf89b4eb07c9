// What the process takes from its session before the toolkit starts: no bus, no runtime folder, no noise.
#include "platform/SessionEnvironment.h"

#include <QString>
#include <QtGlobal>

#include <sys/stat.h>
#include <cstdlib>
#include <optional>
#include <string>

#if defined(LUMILOOP_HAVE_ALSA)
#include <alsa/asoundlib.h>
#endif

namespace {

// libdbus connects to the bus this variable names. Left empty, it looks for
// $XDG_RUNTIME_DIR/bus and then autolaunches a bus (dbus-launch, writing ~/.dbus and leaving
// a dbus-daemon behind). An address of an unknown kind makes every connection attempt fail
// at once instead, for Qt's accessibility bridge, the idle inhibitor and any other library.
constexpr const char* kBusVariable = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* kNoBus = "disabled:";

// A folder in which nothing can be created, whoever the user is.
constexpr const char* kUncreatable = "/proc";

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool isSocket(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

QtMessageHandler& previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

// While QApplication starts without a runtime directory, Qt looks for a sandbox marker
// there, falls back to $TMPDIR/runtime-<user> and says so; the player needs no runtime
// directory, so that warning is no news.
void dropRuntimeDirectoryWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths:"))) return;
    if (QtMessageHandler previous = previousHandler()) previous(type, context, message);
}

#if defined(LUMILOOP_HAVE_ALSA)
// ALSA reports a missing sound card line by line on standard error each time an output is
// opened; the media device then plays silently, which is what a screen without sound expects.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
#endif

}  // namespace

struct SessionEnvironment::Saved {
    bool tmpdirReplaced = false;
    std::optional<std::string> tmpdir;
};

SessionEnvironment::SessionEnvironment() : saved_(std::make_unique<Saved>())
{
#if defined(LUMILOOP_HAVE_ALSA)
    snd_lib_error_set_handler(ignoreAlsaMessage);
#endif
    // PipeWire's client library logs to standard error when it finds no configuration or no
    // server, as on a desktop that plays sound through PulseAudio; the media device then
    // tries the next output. Its log stays off unless the user asks for it.
    if (!environment("PIPEWIRE_DEBUG")) ::setenv("PIPEWIRE_DEBUG", "0", 1);
    // On a Wayland session the show runs as an X client of the session's Xwayland: so it
    // needs no Wayland plugin for Qt, and covers the screen, hides and parks the pointer the
    // same way on every desktop. A platform the user chose stays; without Xwayland, Qt
    // picks what it can.
    if (environment("WAYLAND_DISPLAY") && environment("DISPLAY") && !environment("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    const std::optional<std::string> runtimeDir = environment("XDG_RUNTIME_DIR");
    if (!environment(kBusVariable) && !(runtimeDir && isSocket(*runtimeDir + "/bus")))
        ::setenv(kBusVariable, kNoBus, 1);

    if (!runtimeDir) {
        saved_->tmpdirReplaced = true;
        saved_->tmpdir = environment("TMPDIR");
        ::setenv("TMPDIR", kUncreatable, 1);
        previousHandler() = qInstallMessageHandler(dropRuntimeDirectoryWarnings);
    }
}

SessionEnvironment::~SessionEnvironment()
{
    if (!saved_->tmpdirReplaced) return;
    qInstallMessageHandler(previousHandler());
    if (saved_->tmpdir)
        ::setenv("TMPDIR", saved_->tmpdir->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

bool SessionEnvironment::hasSessionBus()
{
    const std::optional<std::string> address = environment(kBusVariable);
    if (address) return *address != kNoBus;
    const std::optional<std::string> runtimeDir = environment("XDG_RUNTIME_DIR");
    return runtimeDir && isSocket(*runtimeDir + "/bus");
}
