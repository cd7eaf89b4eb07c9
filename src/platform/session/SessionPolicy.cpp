// SPDX-License-Identifier: GPL-2.0-or-later
// What the process takes from its session.
#include "platform/session/SessionPolicy.h"

namespace {

// Decides from SessionFacts alone and changes nothing in the process: sessionSettings only lists
// variables for its caller to set. It shares choosePlatform with the display checks, so the
// platform that is set and the one that is checked follow one rule. That rule reads
// QT_QPA_PLATFORM, so facts taken after the settings were applied give the same kind with an empty
// qpa. In nonEmpty, a variable set to an empty string counts as unset.
bool nonEmpty(const SessionFacts& facts, const char* name)
{
    const auto value = facts.env(name);
    return value && !value->empty();
}

}  // namespace

SessionSettings sessionSettings(const SessionFacts& facts)
{
    SessionSettings settings;
    if (!nonEmpty(facts, "PIPEWIRE_DEBUG")) settings.set.emplace_back("PIPEWIRE_DEBUG", "0");
    const PlatformChoice platform = choosePlatform(facts);
    if (!platform.qpa.empty()) settings.set.emplace_back("QT_QPA_PLATFORM", platform.qpa);

    if (nonEmpty(facts, "DBUS_SESSION_BUS_ADDRESS")) {
        const std::string address = *facts.env("DBUS_SESSION_BUS_ADDRESS");
        // An environment that already carries kNoBusAddress, inherited from a process that applied
        // these settings for example, yields no bus at all: the socket in the runtime folder is
        // not tried instead.
        if (address != kNoBusAddress) settings.busAddress = address;
    } else if (facts.busSocketInRuntimeDir && nonEmpty(facts, "XDG_RUNTIME_DIR")) {
        settings.busSocket = *facts.env("XDG_RUNTIME_DIR") + "/bus";
    }
    settings.set.emplace_back("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress);
    settings.set.emplace_back("AT_SPI_BUS_ADDRESS", kNoBusAddress);
    return settings;
}

namespace {

WaylandOffer offerOf(const SessionFacts& facts)
{
    return facts.wayland ? facts.wayland() : WaylandOffer{};
}

bool waylandUsable(const SessionFacts& facts)
{
    // Without the plugin the compositor is not asked, which spares the wait for one that hangs.
    return facts.qtWaylandPlugin && offerOf(facts).shell;
}

}  // namespace

PlatformChoice choosePlatform(const SessionFacts& facts)
{
    using Kind = PlatformChoice::Kind;
    const std::string forced = facts.env("LUMILOOP_PLATFORM").value_or("");
    if (forced == "x11") return {Kind::X11, "xcb"};
    if (forced == "wayland") return {Kind::Wayland, "wayland"};

    const std::string named = facts.env("QT_QPA_PLATFORM").value_or("");
    // "wayland-egl;xcb" gives "wayland-egl", which the prefix test below takes as Wayland; a plain
    // "xcb" has no separator and stays whole.
    if (!named.empty()) {
        // Qt takes the first of a list ("wayland;xcb") and options after a colon.
        const std::string first = named.substr(0, named.find_first_of(":;"));
        // The empty qpa keeps the user's full value, with its options and fallbacks.
        if (first == "xcb") return {Kind::X11, ""};
        if (first.rfind("wayland", 0) == 0) return {Kind::Wayland, ""};
        return {Kind::Other, ""};
    }
    if (!nonEmpty(facts, "WAYLAND_DISPLAY")) return {Kind::X11, ""};
    if (waylandUsable(facts)) return {Kind::Wayland, "wayland"};
    if (nonEmpty(facts, "DISPLAY")) return {Kind::X11, "xcb"};
    return {Kind::Wayland, "wayland"};
}

bool sessionUsesX(const SessionFacts& facts)
{
    return choosePlatform(facts).kind == PlatformChoice::Kind::X11;
}

std::optional<std::string> waylandDisplayProblem(const SessionFacts& facts)
{
    if (choosePlatform(facts).kind != PlatformChoice::Kind::Wayland) return std::nullopt;
    // Reached only when LUMILOOP_PLATFORM or QT_QPA_PLATFORM asks for Wayland; otherwise a missing
    // WAYLAND_DISPLAY has already led to X11.
    if (!nonEmpty(facts, "WAYLAND_DISPLAY")) return std::string("no Wayland display: WAYLAND_DISPLAY is not set");
    const std::string name = *facts.env("WAYLAND_DISPLAY");
    const WaylandOffer offer = offerOf(facts);
    if (!offer.reached)
        return "cannot connect to Wayland display \"" + name + "\": no compositor there, or it does not answer";
    if (!offer.shell) return "Wayland display \"" + name + "\" cannot show application windows (no xdg-shell)";
    if (!facts.qtWaylandPlugin) return std::string("Qt's Wayland platform plugin is missing (package qt6-wayland)");
    return std::nullopt;
}

std::optional<std::string> displayNameProblem(const SessionFacts& facts)
{
    if (!sessionUsesX(facts) || nonEmpty(facts, "DISPLAY")) return std::nullopt;
    return std::string("no X display: DISPLAY is not set");
}

bool tmpdirNeedsHiding(const SessionFacts& facts)
{
    return !nonEmpty(facts, "XDG_RUNTIME_DIR");
}
