// SPDX-License-Identifier: GPL-2.0-or-later
// What the process takes from its session.
#include "platform/session/SessionPolicy.h"

namespace {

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
    if (nonEmpty(facts, "WAYLAND_DISPLAY") && nonEmpty(facts, "DISPLAY") && !nonEmpty(facts, "QT_QPA_PLATFORM"))
        settings.set.emplace_back("QT_QPA_PLATFORM", "xcb");

    if (nonEmpty(facts, "DBUS_SESSION_BUS_ADDRESS")) {
        const std::string address = *facts.env("DBUS_SESSION_BUS_ADDRESS");
        if (address != kNoBusAddress) settings.busAddress = address;
    } else if (facts.busSocketInRuntimeDir && nonEmpty(facts, "XDG_RUNTIME_DIR")) {
        settings.busSocket = *facts.env("XDG_RUNTIME_DIR") + "/bus";
    }
    settings.set.emplace_back("DBUS_SESSION_BUS_ADDRESS", kNoBusAddress);
    settings.set.emplace_back("AT_SPI_BUS_ADDRESS", kNoBusAddress);
    return settings;
}

bool sessionUsesX(const SessionFacts& facts)
{
    const std::string platform = facts.env("QT_QPA_PLATFORM").value_or("");
    if (platform.empty()) return !nonEmpty(facts, "WAYLAND_DISPLAY");
    return platform.substr(0, platform.find(':')) == "xcb";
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
