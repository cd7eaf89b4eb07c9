// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: storage that stops answering under the playing clip. The real executable plays on
// a private Xvfb while strace holds every read of the clip's file; a real double-click must still
// end the show at once with exit code 0, whatever libmpv is stuck on.
#include "e2e/Harness.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The threads of a process that are held in a tracer's stop (state 't'), by thread id.
std::vector<pid_t> tracerStoppedThreads(pid_t pid)
{
    std::vector<pid_t> stopped;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string stat = readText(task.path().string() + "/stat");
        // The state follows the command's closing parenthesis.
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 't')
            stopped.push_back(std::atoi(task.path().filename().c_str()));
    }
    return stopped;
}

// Whether the process's main thread has ended (its exit code set), while another thread may still
// be held: a thread the tracer holds in a delayed call ends only once the tracer lets it go, as a
// thread stuck on a dead disk ends only when its read returns or is killed.
bool mainThreadEnded(pid_t pid)
{
    const std::string status = readText("/proc/" + std::to_string(pid) + "/status");
    return status.empty() || status.find("State:\tZ") != std::string::npos;
}

// The show fixture's screen, folders and end; the player started here without a launcher.
class HungReadTest : public ShowUnderTest {
protected:
    HungReadTest() : ShowUnderTest(LUMILOOP_EXECUTABLE) {}
    void stopHelpers() override { tracer.stop(); }

    // The executable (this build's, or the one LUMILOOP_E2E_PLAYER names) copied into the clip
    // folder and started there.
    void startPlayer()
    {
        startScreen(640, 480);
        ChildProcess::Options o;
        o.argv = {copyPlayer(LUMILOOP_EXECUTABLE, folder.path(), fs::perms::owner_all)};
        o.display = x->display();
        o.logPath = logs.path() + "/player.log";
        // strace holds its reads: the sanitizer build's leak check cannot run under a tracer.
        o.environment = sanitizerEnvironment(true);
        player = ChildProcess(o);
    }

    // A busy picture at a high rate, so libmpv reads the file again and again while it plays.
    std::string makeBusyClip(const std::string& name, int seconds)
    {
        const std::string clip = folder.path() + "/" + name;
        EXPECT_EQ(runCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=s=640x480:r=25:d=" + std::to_string(seconds), "-c:v", "mpeg4", "-q:v", "2",
                              "-f", "avi", clip},
                             "", 120s),
                  0);
        return clip;
    }

    // From now on every read of this file by any of the player's threads waits two minutes.
    void holdReadsOf(const std::string& clip)
    {
        ChildProcess::Options o;
        o.argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-p", std::to_string(player.pid()), "-e",
                  "trace=read,pread64,readv,preadv", "-e", "inject=read,pread64,readv,preadv:delay_enter=120s",
                  "-P", clip};
        o.logPath = logs.path() + "/strace.log";
        tracer = ChildProcess(o);
        ASSERT_TRUE(waitUntil(30s, [&] { return traced(player.pid()); })) << "strace did not attach: " << readText(o.logPath);
    }

    // testsrc2 is mostly colour bars: anything but the black window, the bare screen and red.
    bool busyPictureShows() const
    {
        const char c = colourAt(W / 2, H / 4);
        return c != 'K' && c != 'W' && c != 'M' && c != 'R';
    }

    ChildProcess tracer;
};

// A clip plays; then every read of its file waits two minutes (a disk or share that stopped
// answering in the middle of the clip). Once a read of it has been held for a while, a real
// double-click ends the show with exit code 0, long before the read comes back: nothing at the
// end waits for libmpv's threads stuck behind it.
TEST_F(HungReadTest, DoubleClickWhileThePlayingClipsReadsHangEndsTheShow)
{
    const std::string clip = makeBusyClip("1-busy.avi", 60);
    startPlayer();
    ASSERT_TRUE(waitUntil(60s, [&] { return busyPictureShows() || !player.running(); }, 20ms))
        << "the clip never showed";
    ASSERT_TRUE(player.running());
    holdReadsOf(clip);

    // A read is hung once one thread stays in the tracer's stop for a second: strace stops the
    // others only for a moment at each call.
    std::map<pid_t, Clock::time_point> since;
    const bool hung = waitUntil(60s, [&] {
        const auto now = Clock::now();
        std::map<pid_t, Clock::time_point> still;
        for (pid_t tid : tracerStoppedThreads(player.pid())) still[tid] = since.count(tid) ? since[tid] : now;
        since = still;
        for (const auto& [tid, at] : since)
            if (now - at >= 1s) return true;
        return !player.running();
    }, 50ms);
    ASSERT_TRUE(hung) << "no read of the clip was held";
    ASSERT_TRUE(player.running()) << "the player ended while its read hung: " << player.exitStatus().value_or(-1);

    const auto clicked = Clock::now();
    ASSERT_EQ(doubleClick(x->display(), W / 2, H / 2), 0);
    // One generous limit, far below the read's two minutes.
    const bool ended = waitUntil(20s, [&] { return mainThreadEnded(player.pid()); }, 10ms);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked).count();
    ASSERT_TRUE(ended) << "the player still runs 20 s after the double-click: it waits for the hung read";
    std::cout << "double-click to the end of the main thread while the read hung: " << tookMs << " ms\n";
    // The tracer lets the held read go; the process is gone then, with the main thread's code.
    tracer.stop();
    const auto code = player.waitExit(30s);
    ASSERT_TRUE(code.has_value()) << "the player did not end once the tracer let go";
    EXPECT_EQ(*code, 0);
}

// The reads of a clip hang near its start and it stalls; the show moves on once the stall is
// plain (the clip's time and the stall bound). The next clip, on storage that answers, is not
// held behind libmpv's end of the hung clip: it plays, and is reported as nothing.
TEST_F(HungReadTest, TheClipAfterOneWhoseReadsHangPlays)
{
    const std::string busy = makeBusyClip("1-busy.avi", 4);
    makeSegmentedClip(folder.path() + "/2-red.avi", {{'R', 2.0}}, 320, 240);
    startPlayer();
    ASSERT_TRUE(waitUntil(60s, [&] { return busyPictureShows() || !player.running(); }, 20ms))
        << "the busy clip never showed";
    ASSERT_TRUE(player.running());
    // Attached while the busy clip plays, so its reads hang before its end.
    holdReadsOf(busy);
    ASSERT_TRUE(busyPictureShows()) << "the busy clip ended before strace attached";

    const bool red = waitUntil(90s, [&] { return colourAt(W / 2, H / 2) == 'R' || !player.running(); }, 20ms);
    ASSERT_TRUE(player.running());
    EXPECT_TRUE(red) << "the clip after the hung one never played";
    EXPECT_EQ(readText(player.logPath()).find("2-red.avi"), std::string::npos)
        << "the clip after the hung one was reported: " << readText(player.logPath());
    tracer.stop();
}

}  // namespace
