// SPDX-License-Identifier: GPL-2.0-or-later
// The session policy: environment and facts in, the settings and the bus address out.
#include "platform/session/SessionPolicy.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace {

using Env = std::map<std::string, std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Builds the facts from a plain map, so a row's outcome depends on what it lists and not on the
// environment the tests run in. Facts not set here keep their defaults; a test that needs others
// assigns them on the returned object.
SessionFacts factsOf(const Env& env, bool busSocket = false)
{
    SessionFacts facts;
    // The map is captured by value: the returned facts outlive this call, and callers also pass
    // temporaries. Capturing the parameter by reference would leave the reader with a dangling
    // map.
    facts.env = [env](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        // An unlisted name gives nullopt, a listed one its value even when that is empty, so the
        // policy can tell unset from empty just as with getenv.
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    // A told fact: no file is looked up, so the runtime folder in the rows need not exist on the
    // test machine.
    facts.busSocketInRuntimeDir = busSocket;
    return facts;
}

// Expected in each row except the one whose environment already has PIPEWIRE_DEBUG: there the
// user's 3 must survive, so the pair is absent from the settings.
const std::pair<std::string, std::string> kPipewireQuiet{"PIPEWIRE_DEBUG", "0"};
const std::pair<std::string, std::string> kXwayland{"QT_QPA_PLATFORM", "xcb"};
// Expected in every row, also where a bus exists. The usable bus is reported apart from the
// settings, in the address or socket path, while the variable itself is set to disabled.
const std::pair<std::string, std::string> kNoBus{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
const std::pair<std::string, std::string> kNoAccessibility{"AT_SPI_BUS_ADDRESS", "disabled:"};

// One row of the table. The members are filled by position, so inserting or moving one shifts the
// meaning of all the rows below.
struct PolicyCase {
    const char* name;
    Env env;
    bool busSocket;
    // Compared as a vector, so order counts as well as content: the PipeWire pair, then a platform
    // if one is set, then the bus, then accessibility.
    Settings set;
    std::string busAddress;
    std::string busSocketPath;
    // Follows the platform in effect, not the presence of DISPLAY: the PipeWire row names no
    // display at all and still expects true.
    bool usesX;
    // True in just those rows whose environment has no XDG_RUNTIME_DIR.
    bool hideTmpdir;
};

class SessionPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(SessionPolicyTest, Decides)
{
    const PolicyCase& c = GetParam();
    const SessionFacts facts = factsOf(c.env, c.busSocket);
    const SessionSettings settings = sessionSettings(facts);
    EXPECT_EQ(settings.set, c.set);
    EXPECT_EQ(settings.busAddress, c.busAddress);
    EXPECT_EQ(settings.busSocket, c.busSocketPath);
    // Asked with the facts as they were before the settings: nothing writes settings.set back into
    // them. In WaylandWithXwaylandRunsOnX the function therefore has to arrive at X by itself,
    // without seeing QT_QPA_PLATFORM=xcb.
    EXPECT_EQ(sessionUsesX(facts), c.usesX);
    EXPECT_EQ(tmpdirNeedsHiding(facts), c.hideTmpdir);
}

const std::string kRuntime = "/run/user/1000";

// The last argument turns each row's name into the test's suffix, so names have to be unique in
// the table and made of letters, digits or underscores.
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
        // A compositor that cannot be reached (these facts have none) leaves Xwayland.
        PolicyCase{"WaylandWithXwaylandRunsOnX", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, false,
                   {kPipewireQuiet, kXwayland, kNoBus, kNoAccessibility}, "", "", true, true},
        PolicyCase{"XwaylandOnceSet", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}},
                   false, {kPipewireQuiet, kNoBus, kNoAccessibility}, "", "", true, true},
        // Without Xwayland there is only Wayland, whatever its compositor does.
        PolicyCase{"WaylandWithoutXwayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, false,
                   {kPipewireQuiet, {"QT_QPA_PLATFORM", "wayland"}, kNoBus, kNoAccessibility}, "", "", false, true},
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

// The choice of window system: environment and what the compositor offers in, the platform out.
struct PlatformCase {
    const char* name;
    Env env;
    WaylandOffer offer;
    bool plugin;
    PlatformChoice choice;
    // The exact message expected, or nullopt when the session can go ahead, be it on Wayland or on
    // X.
    std::optional<std::string> waylandProblem;
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// PlatformCase.
void PrintTo(const PlatformCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlatformChoiceTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformChoiceTest, Chooses)
{
    const PlatformCase& c = GetParam();
    SessionFacts facts = factsOf(c.env);
    int asked = 0;
    // Counts the questions besides answering them. It refers to locals of this test, so the facts
    // must not be used after the body ends.
    facts.wayland = [&] {
        ++asked;
        return c.offer;
    };
    facts.qtWaylandPlugin = c.plugin;
    EXPECT_EQ(choosePlatform(facts), c.choice);
    // Both functions decide from the same facts and have to agree; Kind::Other, as with offscreen,
    // counts as not X.
    EXPECT_EQ(sessionUsesX(facts), c.choice.kind == PlatformChoice::Kind::X11);
    EXPECT_EQ(waylandDisplayProblem(facts), c.waylandProblem);
    // Without a Wayland display named, nobody asks a compositor.
    const auto display = c.env.find("WAYLAND_DISPLAY");
    // Covers ForcedWaylandWithoutDisplay too: even a forced Wayland reports the unset variable
    // without asking. Where a display is named the count is left open, since several of the calls
    // above may ask.
    if (display == c.env.end() || display->second.empty()) {
        EXPECT_EQ(asked, 0);
    }
}

using Kind = PlatformChoice::Kind;
const WaylandOffer kNoCompositor{};
const WaylandOffer kShows{true, true, true};
// Only the last flag differs from kShows, and the expected choice is the same: a missing idle
// inhibitor does not push the session to X.
const WaylandOffer kShowsNoInhibit{true, true, false};
// Reachable but without a shell. With kBoth this gives kToX11 and no problem; with kWaylandOnly
// there is nothing to fall back on, so kToWayland comes with the xdg-shell message.
const WaylandOffer kNoShell{true, false, true};
const PlatformChoice kX11{Kind::X11, ""};
const PlatformChoice kToX11{Kind::X11, "xcb"};
const PlatformChoice kToWayland{Kind::Wayland, "wayland"};
const Env kBoth = {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}};
const Env kWaylandOnly = {{"WAYLAND_DISPLAY", "wayland-0"}};

// Takes the map by value, so the shared constants stay unchanged and calls can be nested to add
// two variables. A name already present is overwritten.
Env with(Env env, const std::string& name, const std::string& value)
{
    env[name] = value;
    return env;
}

// Forcing Wayland switches the fallback off: ForcedWayland has DISPLAY set and a compositor
// without a shell, yet expects kToWayland with a message, where the same facts unforced give
// kToX11.
INSTANTIATE_TEST_SUITE_P(
    Table, PlatformChoiceTest,
    ::testing::Values(
        PlatformCase{"X11Session", {{"DISPLAY", ":0"}}, kShows, true, kX11, std::nullopt},
        PlatformCase{"NoDisplayAtAll", {}, kShows, true, kX11, std::nullopt},
        PlatformCase{"EmptyWaylandDisplayIsNone", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, kShows, true, kX11,
                     std::nullopt},
        PlatformCase{"WaylandSessionWithXwayland", kBoth, kShows, true, kToWayland, std::nullopt},
        PlatformCase{"WaylandSessionWithoutXwayland", kWaylandOnly, kShows, true, kToWayland, std::nullopt},
        // The screen is kept awake through the session's other inhibitors there (GNOME).
        PlatformCase{"CompositorWithoutIdleInhibit", kBoth, kShowsNoInhibit, true, kToWayland, std::nullopt},
        PlatformCase{"CompositorThatShowsNoWindowsLeavesXwayland", kBoth, kNoShell, true, kToX11, std::nullopt},
        PlatformCase{"UnreachableCompositorLeavesXwayland", kBoth, kNoCompositor, true, kToX11, std::nullopt},
        PlatformCase{"NoQtPluginLeavesXwayland", kBoth, kShows, false, kToX11, std::nullopt},
        PlatformCase{"UnreachableCompositorAndNoX", kWaylandOnly, kNoCompositor, true, kToWayland,
                     "cannot connect to Wayland display \"wayland-0\": no compositor there, or it does not answer"},
        PlatformCase{"NoShellAndNoX", kWaylandOnly, kNoShell, true, kToWayland,
                     "Wayland display \"wayland-0\" cannot show application windows (no xdg-shell)"},
        PlatformCase{"NoPluginAndNoX", kWaylandOnly, kShows, false, kToWayland,
                     "Qt's Wayland platform plugin is missing (package qt6-wayland)"},
        PlatformCase{"ForcedX11", with(kBoth, "LUMILOOP_PLATFORM", "x11"), kShows, true, kToX11, std::nullopt},
        // Forced, it also outranks a platform named for Qt.
        PlatformCase{"ForcedX11OverQt", with(with(kBoth, "LUMILOOP_PLATFORM", "x11"), "QT_QPA_PLATFORM", "wayland"),
                     kShows, true, kToX11, std::nullopt},
        PlatformCase{"ForcedWayland", with(kBoth, "LUMILOOP_PLATFORM", "wayland"), kNoShell, true, kToWayland,
                     "Wayland display \"wayland-0\" cannot show application windows (no xdg-shell)"},
        PlatformCase{"ForcedWaylandWithoutDisplay", {{"DISPLAY", ":0"}, {"LUMILOOP_PLATFORM", "wayland"}}, kShows, true,
                     kToWayland, "no Wayland display: WAYLAND_DISPLAY is not set"},
        PlatformCase{"AutoDecides", with(kBoth, "LUMILOOP_PLATFORM", "auto"), kShows, true, kToWayland, std::nullopt},
        PlatformCase{"ATypoDecidesToo", with(kBoth, "LUMILOOP_PLATFORM", "X11"), kNoShell, true, kToX11, std::nullopt},
        PlatformCase{"QtPlatformXcbStays", with(kBoth, "QT_QPA_PLATFORM", "xcb"), kShows, true, kX11, std::nullopt},
        PlatformCase{"QtPlatformWaylandStays", with(kBoth, "QT_QPA_PLATFORM", "wayland-egl"), kShows, true,
                     {Kind::Wayland, ""}, std::nullopt},
        PlatformCase{"QtPlatformListTakesTheFirst", with(kBoth, "QT_QPA_PLATFORM", "xcb;wayland"), kShows, true, kX11,
                     std::nullopt},
        PlatformCase{"OffscreenIsNeither", with(kBoth, "QT_QPA_PLATFORM", "offscreen"), kShows, true,
                     {Kind::Other, ""}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionPolicy, NamesAMissingDisplayOnlyWhenXIsUsed)
{
    EXPECT_EQ(displayNameProblem(factsOf({})), "no X display: DISPLAY is not set");
    EXPECT_EQ(displayNameProblem(factsOf({{"DISPLAY", ""}})), "no X display: DISPLAY is not set");
    // Only the name is judged; no connection to display :3 is tried.
    EXPECT_EQ(displayNameProblem(factsOf({{"DISPLAY", ":3"}})), std::nullopt);
    // DISPLAY is missing here as well, but a session with Wayland alone does not use X, so there
    // is nothing to report.
    EXPECT_EQ(displayNameProblem(factsOf({{"WAYLAND_DISPLAY", "wayland-0"}})), std::nullopt);
}

}  // namespace
