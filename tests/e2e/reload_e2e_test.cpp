// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: reading the clip list again while the storage hangs, and clips that fail or vanish
// while nobody stands at the screen (the service's way: a service manager's notification socket).
// The real executable in a folder of clips made with ffmpeg, on a private Xvfb, judged by what a
// viewer sees, what the service manager hears and how the player ends.
#include "e2e/Harness.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Whether one of the process's threads is held by its tracer at the entry of an openat() call.
bool heldInOpenat(pid_t pid)
{
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string status = readText(task.path().string() + "/status");
        if (status.find("State:\tt (tracing stop)") == std::string::npos) continue;
        // The number of the call it stopped in: 257 is openat on x86-64, 56 on arm64.
        const std::string call = readText(task.path().string() + "/syscall");
        if (call.rfind("257 ", 0) == 0 || call.rfind("56 ", 0) == 0) return true;
    }
    return false;
}

void writePpm(const Image& image, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
    for (const Rgb& p : image.pixels) out << static_cast<char>(p.r) << static_cast<char>(p.g) << static_cast<char>(p.b);
}

// A service manager's notification socket, as systemd gives a Type=notify service: the player
// sends its state there; the test reads it.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Reads what came; the latest STATUS= line.
    const std::string& status()
    {
        char message[4096];
        for (ssize_t n; (n = ::recv(fd_, message, sizeof message - 1, MSG_DONTWAIT)) > 0;) {
            message[n] = 0;
            std::istringstream lines(message);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("STATUS=", 0) == 0) status_ = line.substr(7);
        }
        return status_;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::string status_;
};

// The show fixture's screen, folders and end; the player started here as a service starts it.
class ReloadTest : public ShowUnderTest {
protected:
    ReloadTest() : ShowUnderTest(LUMILOOP_EXECUTABLE) {}
    void stopHelpers() override { tracer.stop(); }

    // Copies the executable into the clip folder and starts it there.
    void startPlayer(const std::vector<std::string>& environment = {})
    {
        const std::string exe = copyPlayer(LUMILOOP_EXECUTABLE, folder.path(), fs::perms::owner_all);
        ChildProcess::Options o;
        o.argv = launcherWords();
        o.argv.push_back(exe);
        o.display = x->display();
        o.logPath = logs.path() + "/player.log";
        o.environment = environment;
        player = ChildProcess(o);
    }

    // Windows of the player other than the show's full-screen window: boxes.
    std::vector<XWindow> playerBoxes() const
    {
        std::vector<XWindow> result;
        for (XWindow w : x->viewableTitled(kPlayerTitle))
            if (x->windowPid(w) == player.pid()) result.push_back(w);
        return result;
    }

    // Samples the middle of the screen until the colours seen (blends and black between clips
    // left out) hold `expected`, or 90 s have passed; what was seen.
    std::string watchFor(const std::string& expected, const std::function<void(char)>& each = {})
    {
        std::string seen;
        waitUntil(
            90s,
            [&] {
                const char c = colourAt(W / 2, H / 3);
                if (each) each(c);
                if (c != '?' && c != 'K' && (seen.empty() || seen.back() != c)) seen += c;
                return seen.find(expected) != std::string::npos || !player.running();
            },
            20ms);
        return seen;
    }

    ChildProcess tracer;
};

// Storage that hangs while the show reads its clips again (a dead network share): every open of
// one of its folders is held for two minutes. The show goes on with the list it has, and a real
// double-click ends it with exit code 0 at once, not after the storage has answered.
TEST_F(ReloadTest, DoubleClickEndsTheShowWhileTheReloadWalkHangs)
{
    const std::string top = folder.path();
    fs::create_directory(top + "/share");
    makeSegmentedClip(top + "/1-red.avi", {{'R', 2.0}}, 320, 240);
    makeSegmentedClip(top + "/share/2-blue.avi", {{'B', 1.0}}, 320, 240);
    startScreen(640, 480);
    // strace holds the walk: the sanitizer build's leak check cannot run under a tracer.
    startPlayer(sanitizerEnvironment(true));
    ASSERT_EQ(watchFor("RB").find("RB") != std::string::npos, true) << "the show did not start";

    // From here each opendir() of the share's folder waits 120 s, in whichever thread asks.
    ChildProcess::Options o;
    o.argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-p", std::to_string(player.pid()), "-e", "trace=openat",
              "-e", "inject=openat:delay_enter=120s", "-P", top + "/share/", "-P", top + "/share"};
    o.logPath = logs.path() + "/strace.log";
    tracer = ChildProcess(o);
    ASSERT_TRUE(waitUntil(30s, [&] { return traced(player.pid()); })) << "strace did not attach: " << readText(o.logPath);

    // The service manager's reload: the walk starts and hangs in the share's folder.
    ASSERT_EQ(::kill(player.pid(), SIGHUP), 0);
    ASSERT_TRUE(waitUntil(30s, [&] { return heldInOpenat(player.pid()) || !player.running(); }))
        << "the walk never reached the share";
    // The show goes on meanwhile with the list it has (a boundary holds 5 s at most).
    const std::string seen = watchFor("RBR");
    EXPECT_NE(seen.find("RBR"), std::string::npos) << "the show stopped while the walk hung: " << seen;
    ASSERT_TRUE(heldInOpenat(player.pid())) << "the walk is no longer held";

    const auto clicked = Clock::now();
    ASSERT_EQ(doubleClick(x->display(), W / 2, H / 2), 0) << "xdotool could not double-click";
    // The show's own thread ends at once. The kernel reaps the process only once the tracer lets
    // go of the held thread (a tracer's hold, unlike a hung share, is not undone by the exit's
    // kill), so the end is seen in the main thread: gone, or a zombie beside the held one.
    const std::string leader = "/proc/" + std::to_string(player.pid()) + "/task/" + std::to_string(player.pid());
    const bool ended = waitUntil(30s, [&] {
        return !player.running() || readText(leader + "/status").find("State:\tZ") != std::string::npos;
    }, 10ms);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked).count();
    EXPECT_TRUE(ended) << "the show was still running 30 s after a double-click, the walk held";
    std::cout << "double-click to the end of the show while the walk hung: " << ms << " ms\n";
    RecordProperty("double_click_to_end_ms", static_cast<int>(ms));
    EXPECT_TRUE(heldInOpenat(player.pid()) || !player.running()) << "the walk was let go before the show ended";
    tracer.stop();
    const auto code = player.waitExit(30s);
    ASSERT_TRUE(code.has_value()) << "the player did not end once the tracer let go";
    EXPECT_EQ(*code, 0);
}

// Under the service, clips deleted just before their turn (one, then three at once) are no
// failures: no box, nothing over the show, the next clips play; a damaged clip shows in a banner
// over the bottom of the picture (gone again by itself), once in the log with what the file is,
// and in the service's status.
TEST_F(ReloadTest, UnattendedShowSkipsGoneClipsAndReportsADamagedOneInABanner)
{
    const std::string top = folder.path();
    // The long red clip leaves time to delete the clips after it before its end.
    makeSegmentedClip(top + "/1-red.avi", {{'R', 4.0}}, 320, 240);
    makeSegmentedClip(top + "/2-green.avi", {{'G', 1.0}}, 320, 240);
    makeSegmentedClip(top + "/3-white.avi", {{'W', 1.0}}, 320, 240);
    makeSegmentedClip(top + "/4-cyan.avi", {{'C', 1.0}}, 320, 240);
    makeSegmentedClip(top + "/5-yellow.avi", {{'Y', 1.0}}, 320, 240);
    makeSegmentedClip(top + "/6-blue.avi", {{'B', 1.0}}, 320, 240);
    NotifySocket manager(logs.path() + "/notify");
    ASSERT_TRUE(manager.bound());
    startScreen(640, 480);
    startPlayer({"NOTIFY_SOCKET=" + logs.path() + "/notify"});

    // Every sample from the first picture on: no box, never the bare root window (magenta).
    bool started = false, boxSeen = false, rootSeen = false;
    const auto look = [&](char c) {
        // Read as systemd does: a manager that does not read would hold the player's sends.
        manager.status();
        started = started || c == 'R';
        if (!started) return;
        if (c == 'M') rootSeen = true;
        if (!playerBoxes().empty()) boxSeen = true;
    };
    ASSERT_NE(watchFor("R", look).find('R'), std::string::npos) << "the show did not start";
    // Green is due next: deleted while red plays.
    fs::remove(top + "/2-green.avi");
    std::string seen = watchFor("RWCYBR", look);
    EXPECT_NE(seen.find("RWCYBR"), std::string::npos) << "seen " << seen;
    // Three due next at once, while red plays again.
    ASSERT_NE(watchFor("R", look).find('R'), std::string::npos);
    fs::remove(top + "/3-white.avi");
    fs::remove(top + "/4-cyan.avi");
    fs::remove(top + "/5-yellow.avi");
    seen = watchFor("RBR", look);
    EXPECT_NE(seen.find("RBR"), std::string::npos) << "seen " << seen;
    EXPECT_FALSE(boxSeen) << "a box came up over the show";
    EXPECT_FALSE(rootSeen) << "the desktop showed";
    EXPECT_EQ(manager.status(), "playing 2 clips");
    EXPECT_EQ(readText(player.logPath()).find("2-green"), std::string::npos) << readText(player.logPath());

    // A damaged clip: bytes that are no video.
    writeFile(top + "/3-damaged.avi", std::string(4096, 'x'));
    ASSERT_EQ(::kill(player.pid(), SIGHUP), 0);
    // The banner: white letters over the bottom of the picture (no clip left is white).
    const auto bannerUp = [&] {
        const Image screen = x->grab();
        int white = 0;
        for (int py = H * 3 / 4; py < H; ++py)
            for (int px = 0; px < W; ++px) white += classify(screen.at(px, py)) == 'W';
        return white > 50;
    };
    ASSERT_TRUE(waitUntil(90s, [&] {
        manager.status();
        return bannerUp() || !player.running();
    }, 50ms)) << "no banner";
    EXPECT_TRUE(playerBoxes().empty()) << "a box came up";
    // A picture of the screen with the banner, for a person to look at (a PPM file).
    if (const char* shot = std::getenv("LUMILOOP_E2E_SCREENSHOT")) writePpm(x->grab(), shot);
    EXPECT_TRUE(waitUntil(30s, [&] {
        return manager.status() == "playing 3 clips; 1 could not be played: 3-damaged.avi";
    })) << manager.status();
    // The show goes on under the banner, and the banner leaves by itself.
    EXPECT_NE(watchFor("RB", look).find("RB"), std::string::npos);
    EXPECT_TRUE(waitUntil(60s, [&] {
        manager.status();
        return !bannerUp();
    }, 200ms)) << "the banner stayed";
    EXPECT_FALSE(boxSeen) << "a box came up over the show";
    const std::string log = readText(player.logPath());
    std::size_t lines = 0;
    for (auto at = log.find("3-damaged.avi"); at != std::string::npos; at = log.find("3-damaged.avi", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("a file of 4096 bytes"), std::string::npos) << log;
    ASSERT_TRUE(player.running());
}

// Started by hand, the same damaged clip still gives the modal box.
TEST_F(ReloadTest, PortableStartStillShowsTheBoxForADamagedClip)
{
    const std::string top = folder.path();
    makeSegmentedClip(top + "/1-red.avi", {{'R', 1.0}}, 320, 240);
    writeFile(top + "/2-damaged.avi", std::string(4096, 'x'));
    startScreen(640, 480);
    startPlayer();
    EXPECT_TRUE(waitUntil(60s, [&] {
        x->pumpEvents();
        return !playerBoxes().empty() || !player.running();
    })) << "no box";
    ASSERT_TRUE(player.running());
}

}  // namespace
