// SPDX-License-Identifier: GPL-2.0-or-later
// The session policy: environment and facts in, the settings and the bus address out.
#include "platform/session/SessionPolicy.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace {

using Env = std::map<std::string, std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

SessionFacts factsOf(const Env& env, bool busSocket = false)
{
    SessionFacts facts;
    facts.env = [env](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    facts.busSocketInRuntimeDir = busSocket;
    return facts;
}

const std::pair<std::string, std::string> kPipewireQuiet{"PIPEWIRE_DEBUG", "0"};
const std::pair<std::string, std::string> kXwayland{"QT_QPA_PLATFORM", "xcb"};
const std::pair<std::string, std::string> kNoBus{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
const std::pair<std::string, std::string> kNoAccessibility{"AT_SPI_BUS_ADDRESS", "disabled:"};

struct PolicyCase {
    const char* name;
    Env env;
    bool busSocket;
    Settings set;
    std::string busAddress;
    std::string busSocketPath;
    bool usesX;
    bool hideTmpdir;
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(SessionPolicyTest, Decides)
{
    const PolicyCase& c = GetParam();
    const SessionFacts facts = factsOf(c.env, c.busSocket);
    const SessionSettings settings = sessionSettings(facts);
    EXPECT_EQ(settings.set, c.set);
    EXPECT_EQ(settings.busAddress, c.busAddress);
    EXPECT_EQ(settings.busSocket, c.busSocketPath);
    EXPECT_EQ(sessionUsesX(facts), c.usesX);
    EXPECT_EQ(tmpdirNeedsHiding(facts), c.hideTmpdir);
}

const std::string kRuntime = "/run/user/1000";

INSTANTIATE_TEST_SUITE_P(
    Table, SessionPolicyTest,
    ::testing::Values(
        PolicyCase{"BareKiosk", {{"DISPLAY", ":0"}}, false, {kPipewireQuiet, kNoBus, kNoAccessibility}, "", "", true, true},
        PolicyCase{"DesktopWithABusAddress",
                   {{"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", kRuntime}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/bus"}},
                   true,
                   {kPipewireQuiet, kNoBus, kNoAccessibility},
                   "unix:path=/x/bus",
                   "",
                   true,
                   false},
        // No address: the bus socket in the runtime folder, as libdbus finds it.
        PolicyCase{"BusSocketInTheRuntimeFolder", {{"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", kRuntime}}, true,
                   {kPipewireQuiet, kNoBus, kNoAccessibility}, "", kRuntime + "/bus", true, false},
        PolicyCase{"NoSocketNoBus", {{"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", kRuntime}}, false,
                   {kPipewireQuiet, kNoBus, kNoAccessibility}, "", "", true, false},
        // Started again by a program that inherited our own hiding: still no bus.
        PolicyCase{"DisabledAddressIsNoBus", {{"DISPLAY", ":0"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}, true,
                   {kPipewireQuiet, kNoBus, kNoAccessibility}, "", "", true, true},
        PolicyCase{"EmptyAddressLooksForTheSocket",
                   {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", kRuntime}, {"DISPLAY", ":0"}},
                   true,
                   {kPipewireQuiet, kNoBus, kNoAccessibility},
                   "",
                   kRuntime + "/bus",
                   true,
                   false},
        // X is judged on the environment as it stands: once these settings apply, it is X.
        PolicyCase{"WaylandWithXwaylandRunsOnX", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, false,
                   {kPipewireQuiet, kXwayland, kNoBus, kNoAccessibility}, "", "", false, true},
        PolicyCase{"XwaylandOnceSet", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}},
                   false, {kPipewireQuiet, kNoBus, kNoAccessibility}, "", "", true, true},
        // Without Xwayland Qt picks what it can; without DISPLAY set the settings leave it.
        PolicyCase{"WaylandWithoutXwayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, false,
                   {kPipewireQuiet, kNoBus, kNoAccessibility}, "", "", false, true},
        PolicyCase{"AChosenPlatformStays",
                   {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
                   false,
                   {kPipewireQuiet, kNoBus, kNoAccessibility},
                   "",
                   "",
                   false,
                   true},
        PolicyCase{"XcbWithOptionsIsX", {{"QT_QPA_PLATFORM", "xcb:foo=1"}, {"WAYLAND_DISPLAY", "w"}}, false,
                   {kPipewireQuiet, kNoBus, kNoAccessibility}, "", "", true, true},
        PolicyCase{"PipewireLogTheUserAskedForStays", {{"PIPEWIRE_DEBUG", "3"}}, false, {kNoBus, kNoAccessibility}, "",
                   "", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionPolicy, NamesAMissingDisplayOnlyWhenXIsUsed)
{
    EXPECT_EQ(displayNameProblem(factsOf({})), "no X display: DISPLAY is not set");
    EXPECT_EQ(displayNameProblem(factsOf({{"DISPLAY", ""}})), "no X display: DISPLAY is not set");
    EXPECT_EQ(displayNameProblem(factsOf({{"DISPLAY", ":3"}})), std::nullopt);
    EXPECT_EQ(displayNameProblem(factsOf({{"WAYLAND_DISPLAY", "wayland-0"}})), std::nullopt);
}

}  // namespace
