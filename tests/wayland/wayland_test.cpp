// SPDX-License-Identifier: GPL-2.0-or-later
// The show under Wayland compositors, headless: sway and cage on wlroots' headless backend with
// its pixman renderer, weston's headless backend with Xwayland. On sway and cage the show is a
// native Wayland client, chosen by itself; the tests check what a user sees and what the
// compositor knows: the clip's colour over the whole output (grim), no pointer over it, the app
// id, full screen and an idle inhibitor in sway's tree, an idle daemon (swayidle) that does not
// fire while the show plays and fires once it has ended, a double-click (a virtual pointer) that
// ends it with 0, a later show that takes the output over. On weston with Xwayland the X11 client
// plays, where Xwayland without a seat used to crash on the pointer warp.
//
// sway and Xwayland refuse root, and Xwayland a user without a passwd entry: the compositors,
// their clients and the show run as "nobody".
#include "e2e/Harness.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// swayidle's timeout in these tests, and how long the show plays past it.
constexpr auto kIdleTimeout = 10s;
constexpr auto kShowIdleWatch = 40s;
constexpr const char* kAppId = "org.lumiloop.Lumiloop";

std::map<char, int> letters(const Image& image)
{
    std::map<char, int> counts;
    for (int y = 0; y < image.height; y += 2) {
        for (int x = 0; x < image.width; x += 2) ++counts[classify(image.at(x, y))];
    }
    return counts;
}

std::string describe(const Image& image)
{
    if (image.pixels.empty()) return "no screenshot";
    std::string text = std::to_string(image.width) + "x" + std::to_string(image.height) + ":";
    for (const auto& [letter, count] : letters(image)) text += std::string(" ") + letter + "=" + std::to_string(count);
    return text;
}

// The whole output shows this one colour, edge to edge, at the output's size.
bool coveredBy(const Image& image, char colour)
{
    if (image.width != kWidth || image.height != kHeight) return false;
    const auto counts = letters(image);
    return counts.size() == 1 && counts.begin()->first == colour;
}

// A PNG as an image, decoded by ffmpeg.
Image readPng(const std::string& png)
{
    Image image;
    std::string dims;
    if (runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                    "csv=p=0:s=x", png},
                   "", 30s, {}, &dims) != 0)
        return image;
    const auto cross = dims.find('x');
    if (cross == std::string::npos) return image;
    const std::string raw = png + ".rgb";
    if (runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24",
                    raw},
                   "", 30s) != 0)
        return image;
    const int w = std::stoi(dims.substr(0, cross));
    const int h = std::stoi(dims.substr(cross + 1));
    const std::string bytes = readText(raw);
    fs::remove(raw);
    if (w <= 0 || h <= 0 || bytes.size() < static_cast<size_t>(w) * h * 3) return image;
    image.width = w;
    image.height = h;
    image.pixels.reserve(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        image.pixels.push_back({static_cast<unsigned char>(bytes[3 * i]), static_cast<unsigned char>(bytes[3 * i + 1]),
                                static_cast<unsigned char>(bytes[3 * i + 2])});
    }
    return image;
}

class WaylandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const passwd* entry = getpwnam("nobody");
        ASSERT_NE(entry, nullptr) << "no user nobody";
        user = std::to_string(entry->pw_uid);
        group = std::to_string(entry->pw_gid);
        for (const auto& dir : {home(), runtime(), shots()}) fs::create_directory(dir);
        fs::permissions(runtime(), fs::perms::owner_all);
        // One clip: the whole output shows red while the show plays.
        makeClip({.path = folder.path() + "/1.avi", .colour = "0xFF0000", .width = 320, .height = 180, .seconds = 3});
        fs::copy_file(LUMILOOP_EXECUTABLE, folder.path() + "/lumiloop");
        fs::copy_file(LUMILOOP_VIRTUAL_POINTER, session.path() + "/virtual_pointer");
        for (const auto& dir : {folder.path(), session.path()}) {
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        }
        ASSERT_EQ(runCommand({"chown", "-R", user + ":" + group, home(), runtime(), shots(), folder.path()}, ""), 0);
    }

    void TearDown() override
    {
        if (HasFailure()) printLogs(logs.path());
        for (auto* show : {&second, &player}) show->stop();
        while (!programs.empty()) {
            if (programs.back()->running()) kill(-programs.back()->pid(), SIGTERM);
            programs.back()->stop();
            programs.pop_back();
        }
    }

    std::string home() const { return session.path() + "/home"; }
    std::string runtime() const { return session.path() + "/runtime"; }
    std::string shots() const { return session.path() + "/shots"; }

    std::vector<std::string> asUser(std::vector<std::string> argv) const
    {
        std::vector<std::string> wrapped = {"setpriv", "--reuid=" + user, "--regid=" + group, "--clear-groups", "--"};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }

    // The session's environment: its home and runtime folder, no display or bus of the caller's.
    std::vector<std::string> environment(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> env = {"HOME=" + home(), "XDG_RUNTIME_DIR=" + runtime(), "WAYLAND_DISPLAY", "DISPLAY",
                                        "XAUTHORITY", "SWAYSOCK", "QT_QPA_PLATFORM", "LUMILOOP_PLATFORM",
                                        "LUMILOOP_RENDER", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
                                        "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "NOTIFY_SOCKET"};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    ChildProcess& start(const std::string& name, const std::vector<std::string>& argv,
                        const std::vector<std::string>& extra = {})
    {
        ChildProcess::Options o;
        o.argv = asUser(argv);
        o.cwd = home();
        o.environment = environment(extra);
        o.logPath = logs.path() + "/" + name + ".log";
        programs.push_back(std::make_unique<ChildProcess>(o));
        return *programs.back();
    }

    int run(const std::vector<std::string>& argv, std::string* text = nullptr, std::chrono::milliseconds timeout = 30s)
    {
        return runCommand(asUser(argv), "", timeout, environment(wayland), text);
    }

    // The first Wayland socket that appears in the runtime folder; its name.
    std::string waitForWaylandSocket()
    {
        std::string name;
        waitUntil(60s, [&] {
            for (const auto& entry : fs::directory_iterator(runtime())) {
                const std::string file = entry.path().filename().string();
                if (file.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock") name = file;
            }
            return !name.empty();
        });
        return name;
    }

    // sway headless with this configuration added; `wayland` then reaches it.
    void startSway(const std::string& config)
    {
        writeFile(home() + "/sway.conf", "output HEADLESS-1 mode " + std::to_string(kWidth) + "x" +
                                             std::to_string(kHeight) + "\nxwayland disable\n" + config);
        start("sway", {"sway", "--config", home() + "/sway.conf"},
              {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
        const std::string socket = waitForWaylandSocket();
        ASSERT_FALSE(socket.empty()) << "sway did not come up";
        std::string swaysock;
        ASSERT_TRUE(waitUntil(30s, [&] {
            for (const auto& entry : fs::directory_iterator(runtime()))
                if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) swaysock = entry.path().string();
            return !swaysock.empty();
        })) << "sway's IPC socket did not appear";
        wayland = {"WAYLAND_DISPLAY=" + socket, "SWAYSOCK=" + swaysock};
        std::string outputs;
        ASSERT_TRUE(waitUntil(30s, [&] {
            outputs.clear();
            return run({"swaymsg", "-t", "get_outputs"}, &outputs) == 0 && outputs.find("HEADLESS-1") != std::string::npos;
        })) << "sway has no output: " << outputs;
    }

    // The output as grim takes it, with the pointer drawn in or not.
    Image grim(bool withPointer)
    {
        const std::string png = shots() + "/screen.png";
        fs::remove(png);
        std::vector<std::string> argv = {"grim"};
        if (withPointer) argv.push_back("-c");
        argv.push_back(png);
        if (run(argv) != 0) return {};
        return readPng(png);
    }

    // The show, started as the session's user would start it; `extra` adds to its environment.
    ChildProcess startShow(const std::string& name, const std::vector<std::string>& extra = {})
    {
        ChildProcess::Options o;
        o.argv = asUser({folder.path() + "/lumiloop"});
        o.cwd = home();
        std::vector<std::string> env = wayland;
        env.insert(env.end(), extra.begin(), extra.end());
        o.environment = environment(env);
        o.logPath = logs.path() + "/" + name + ".log";
        return ChildProcess(o);
    }

    // Waits until the output shows the clip edge to edge.
    ::testing::AssertionResult showCovers(ChildProcess& show)
    {
        Image shot;
        if (waitUntil(60s, [&] { return coveredBy(shot = grim(false), 'R') || !show.running(); }, 200ms) &&
            coveredBy(shot, 'R'))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the show does not cover the output: " << describe(shot)
                                             << (show.running() ? "" : "; the show ended with " +
                                                                           std::to_string(show.exitStatus().value_or(-1)));
    }

    // The pointer client: moves to the output's middle, clicks `clicks` times, stays `holdMs`.
    int pointer(int clicks, int holdMs)
    {
        return run({session.path() + "/virtual_pointer", std::to_string(kWidth / 2), std::to_string(kHeight / 2),
                    std::to_string(kWidth), std::to_string(kHeight), std::to_string(clicks), std::to_string(holdMs)});
    }

    std::string tree()
    {
        std::string text;
        run({"swaymsg", "-t", "get_tree"}, &text);
        return text;
    }

    TempDir folder;   // the clips and the copied executable
    TempDir logs;     // output of every program the test starts
    TempDir session;  // the session user's home and runtime folder
    std::string user, group;
    std::vector<std::string> wayland;  // the compositor's display for its clients
    std::vector<std::unique_ptr<ChildProcess>> programs;
    ChildProcess player, second;
};

// The view of the show in sway's tree: its app id, full screen, an idle inhibitor it holds.
bool showInTree(const std::string& tree)
{
    const auto at = tree.find(std::string("\"app_id\": \"") + kAppId + "\"");
    if (at == std::string::npos) return false;
    // The node's fields around its app id (swaymsg prints each node's fields together).
    const auto begin = tree.rfind("\"id\":", at);
    const auto end = tree.find("\"nodes\":", at);
    const std::string node = tree.substr(begin == std::string::npos ? 0 : begin, end - begin);
    return node.find("\"fullscreen_mode\": 1") != std::string::npos &&
           node.find("\"inhibit_idle\": true") != std::string::npos &&
           node.find("\"application\": \"enabled\"") != std::string::npos;
}

// ---------------------------------------------------------------------------------------------

TEST_F(WaylandTest, SwayNativeShowCoversKeepsAwakeHidesPointerAndEndsOnDoubleClick)
{
    const std::string idleMark = runtime() + "/idle";
    ASSERT_NO_FATAL_FAILURE(startSway("exec swayidle -w timeout " + std::to_string(kIdleTimeout.count()) + " 'touch " +
                                      idleMark + "' resume 'rm -f " + idleMark + "'\n"));
    ASSERT_TRUE(waitUntil(30s, [&] { return runCommand({"pgrep", "-u", user, "-x", "swayidle"}, "") == 0; }))
        << "swayidle did not start";
    // grim draws the pointer where there is one: on the bare desktop it shows.
    std::thread bare([&] { pointer(0, 4000); });
    std::this_thread::sleep_for(2s);
    const Image desktop = grim(true);
    bare.join();
    EXPECT_FALSE(coveredBy(desktop, 'R')) << describe(desktop);
    EXPECT_GT(letters(desktop).size(), 1u) << "no pointer on the bare desktop: " << describe(desktop);

    player = startShow("player");
    const auto started = Clock::now();
    ASSERT_TRUE(showCovers(player));
    std::string seen;
    EXPECT_TRUE(waitUntil(30s, [&] { return showInTree(seen = tree()); }))
        << "sway's tree has no full-screen " << kAppId << " holding an idle inhibitor:\n"
        << seen;

    // The pointer over the show: hidden, so grim's shot with pointers is the clip alone.
    std::thread over([&] { pointer(0, 4000); });
    std::this_thread::sleep_for(2s);
    const Image withPointer = grim(true);
    over.join();
    EXPECT_TRUE(coveredBy(withPointer, 'R')) << "the pointer shows over the show: " << describe(withPointer);

    // No idle timeout fires while the show plays, well past the daemon's timeout.
    fs::remove(idleMark);
    while (Clock::now() - started < kShowIdleWatch) {
        ASSERT_FALSE(fs::exists(idleMark)) << "swayidle's timeout fired while the show played";
        ASSERT_TRUE(player.running()) << "the show ended by itself";
        std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(showCovers(player));

    // A double-click ends the show with 0, and the screen is let go: the timeout fires again.
    ASSERT_EQ(pointer(2, 0), 0) << "the virtual pointer could not click";
    const auto code = player.waitExit(30s);
    ASSERT_TRUE(code.has_value()) << "the show is still running 30 s after a double-click";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(waitUntil(kIdleTimeout + 30s, [&] { return fs::exists(idleMark); }, 500ms))
        << "swayidle's timeout did not fire after the show ended";
    EXPECT_EQ(readText(player.logPath()), "") << "the show printed something";
}

TEST_F(WaylandTest, SwayLaterShowTakesTheOutputOver)
{
    ASSERT_NO_FATAL_FAILURE(startSway(""));
    player = startShow("first");
    ASSERT_TRUE(showCovers(player));
    ASSERT_TRUE(waitUntil(30s, [&] { return showInTree(tree()); })) << tree();

    second = startShow("second");
    const auto code = player.waitExit(60s);
    ASSERT_TRUE(code.has_value()) << "the earlier show did not end when a later one started";
    EXPECT_EQ(*code, 0);
    ASSERT_TRUE(showCovers(second));
    // The later show holds the output, and a third takes it over from that one in turn.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(second.running()) << "the later show ended too, with " << second.exitStatus().value_or(-1);
    EXPECT_TRUE(waitUntil(30s, [&] { return showInTree(tree()); })) << tree();
    player = startShow("third");
    const auto secondCode = second.waitExit(60s);
    ASSERT_TRUE(secondCode.has_value()) << "the second show did not end when a third started";
    EXPECT_EQ(*secondCode, 0);
    ASSERT_TRUE(showCovers(player));
}

// The output changes its mode under the show: the show covers the output at its new size, and the
// screen stays awake (the inhibitor belongs to a surface, which Qt may make anew).
TEST_F(WaylandTest, SwayShowFollowsAModeChangeAndKeepsTheScreenAwake)
{
    const std::string idleMark = runtime() + "/idle";
    ASSERT_NO_FATAL_FAILURE(startSway("exec swayidle -w timeout " + std::to_string(kIdleTimeout.count()) + " 'touch " +
                                      idleMark + "' resume 'rm -f " + idleMark + "'\n"));
    ASSERT_TRUE(waitUntil(30s, [&] { return runCommand({"pgrep", "-u", user, "-x", "swayidle"}, "") == 0; }));
    player = startShow("player");
    ASSERT_TRUE(showCovers(player));
    ASSERT_TRUE(waitUntil(30s, [&] { return showInTree(tree()); })) << tree();

    ASSERT_EQ(run({"swaymsg", "output", "HEADLESS-1", "mode", "1024x768"}), 0);
    Image shot;
    EXPECT_TRUE(waitUntil(30s, [&] {
        shot = grim(false);
        const auto counts = letters(shot);
        return shot.width == 1024 && shot.height == 768 && counts.size() == 1 && counts.begin()->first == 'R';
    }, 300ms)) << "the show does not cover the output at its new mode: " << describe(shot);
    EXPECT_TRUE(waitUntil(30s, [&] { return showInTree(tree()); })) << tree();

    fs::remove(idleMark);
    const auto changed = Clock::now();
    while (Clock::now() - changed < kIdleTimeout + 15s) {
        ASSERT_FALSE(fs::exists(idleMark)) << "swayidle's timeout fired after the mode changed:\n" << tree();
        ASSERT_TRUE(player.running()) << "the show ended, with " << player.exitStatus().value_or(-1);
        std::this_thread::sleep_for(1s);
    }
}

// The OpenGL path, forced, as a native client: the picture covers the output all the same (through
// EGL on Mesa's software rasterizer here, or the software path where no EGL context can be had).
TEST_F(WaylandTest, SwayNativeShowOnTheForcedOpenGlPathCoversTheOutput)
{
    ASSERT_NO_FATAL_FAILURE(startSway(""));
    player = startShow("player", {"LUMILOOP_RENDER=gpu"});
    ASSERT_TRUE(showCovers(player));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(showCovers(player));
    EXPECT_TRUE(player.running()) << "the show ended, with " << player.exitStatus().value_or(-1);
}

// The rule docs/wayland.md gives for sway keeps the show in front of a window opened later, and
// the focus on it.
TEST_F(WaylandTest, SwayRuleKeepsTheShowAboveALaterWindow)
{
    const std::string rules = readText(LUMILOOP_SOURCE_DIR "/docs/wayland.md");
    const auto begin = rules.find("```sway");
    ASSERT_NE(begin, std::string::npos) << "docs/wayland.md has no sway block";
    const auto from = rules.find('\n', begin) + 1;
    const std::string rule = rules.substr(from, rules.find("```", from) - from);
    ASSERT_NO_FATAL_FAILURE(startSway(rule));
    player = startShow("player");
    ASSERT_TRUE(showCovers(player));

    ChildProcess& other = start("weston-simple-shm", {"weston-simple-shm"}, wayland);
    ASSERT_TRUE(waitUntil(30s, [&] { return tree().find("simple-shm") != std::string::npos; }))
        << "the other window did not map: " << tree();
    const auto watched = Clock::now();
    while (Clock::now() - watched < 5s) {
        const Image shot = grim(false);
        ASSERT_TRUE(coveredBy(shot, 'R')) << "a later window shows over the show: " << describe(shot);
        std::this_thread::sleep_for(500ms);
    }
    const std::string seen = tree();
    const auto at = seen.find(std::string("\"app_id\": \"") + kAppId + "\"");
    ASSERT_NE(at, std::string::npos) << seen;
    const auto node = seen.rfind("\"id\":", at);
    EXPECT_NE(seen.substr(node, at - node).find("\"focused\": true"), std::string::npos)
        << "the show lost the focus to the later window:\n"
        << seen;
    ASSERT_TRUE(other.running());
}

// cage, the kiosk compositor, with the show as its one client. (cage 0.1.4 offers no virtual
// pointer, so no double-click here.)
TEST_F(WaylandTest, CagePlaysTheShowAndKeepsTheScreenAwake)
{
    const std::string idleMark = runtime() + "/idle";
    ChildProcess& cage = start("cage", {"cage", "--", folder.path() + "/lumiloop"},
                               {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
    const std::string socket = waitForWaylandSocket();
    ASSERT_FALSE(socket.empty()) << "cage did not come up";
    wayland = {"WAYLAND_DISPLAY=" + socket};
    start("swayidle", {"swayidle", "-w", "timeout", std::to_string(kIdleTimeout.count()), "touch " + idleMark, "resume",
                       "rm -f " + idleMark},
          wayland);
    const auto started = Clock::now();
    ASSERT_TRUE(showCovers(cage));
    while (Clock::now() - started < kIdleTimeout + 20s) {
        ASSERT_FALSE(fs::exists(idleMark)) << "the idle daemon fired while the show played in cage";
        ASSERT_TRUE(cage.running()) << "cage ended, with " << cage.exitStatus().value_or(-1);
        std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(showCovers(cage));
}

// weston headless with Xwayland, no seat: the X11 client plays there (Xwayland used to crash on
// the pointer warp, which ended the show with 1).
TEST_F(WaylandTest, WestonHeadlessXwaylandPlaysTheX11Client)
{
    writeFile(home() + "/weston.ini", "[core]\nidle-time=0\n[shell]\nlocking=false\nanimation=none\n");
    start("weston", {"weston", "--backend=headless-backend.so", "--width=" + std::to_string(kWidth),
                     "--height=" + std::to_string(kHeight), "--xwayland", "--socket=wayland-lumiloop",
                     "--config=" + home() + "/weston.ini", "--log=" + runtime() + "/weston.log"});
    std::string xwayland;
    ASSERT_TRUE(waitUntil(60s, [&] {
        const std::string log = readText(runtime() + "/weston.log");
        const auto at = log.find("xserver listening on display ");
        if (at == std::string::npos) return false;
        xwayland = log.substr(at + 29, log.find('\n', at) - at - 29);
        return true;
    })) << "weston started no Xwayland";
    wayland = {"WAYLAND_DISPLAY=wayland-lumiloop", "DISPLAY=" + xwayland, "LUMILOOP_PLATFORM=x11"};
    player = startShow("player");
    // The window covers the screen on Xwayland and the show keeps playing.
    std::string windows;
    EXPECT_TRUE(waitUntil(60s, [&] {
        windows.clear();
        run({"xwininfo", "-root", "-tree"}, &windows);
        const auto at = windows.find("\"Form1\"");
        return at != std::string::npos &&
               windows.find(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+0+0", at) != std::string::npos;
    })) << "no full-screen show window on Xwayland:\n"
        << windows;
    std::this_thread::sleep_for(10s);
    ASSERT_TRUE(player.running()) << "the show ended, with " << player.exitStatus().value_or(-1);
    EXPECT_NE(readText(runtime() + "/weston.log").find("xserver listening"), std::string::npos);
    EXPECT_EQ(runCommand({"pgrep", "-u", user, "-x", "Xwayland"}, ""), 0) << "Xwayland is gone";
}

}  // namespace
