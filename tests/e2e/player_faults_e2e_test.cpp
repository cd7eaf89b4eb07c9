// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end, broken clips and slow storage: reports while the show goes on, a FIFO, opens and
// checks that take long, and a double-click that ends the show meanwhile.
#include "e2e/PlayerTest.h"
#include "support/CaseName.h"
#include "support/NotifySocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Clips that hold, clips that are none, and opens that take long.

TEST_F(PlayerTest, BrokenClipsAreReportedWhileTheGoodOnesKeepPlaying)
{
    const std::string top = folder.path();
    makeClip({top + "/01-red.avi", "0xFF0000", 320, 240, 1.0});
    writeFile(top + "/02-empty.avi", "");
    makeClip({top + "/03-green.mpg", "0x00FF00", 320, 240, 1.0});
    writeFile(top + "/04-notes.wmv", "this is a text file, not a clip\n");
    makeClip({top + "/05-blue.wmv", "0x0000FF", 320, 240, 1.0});
    startScreen(1024, 768, true);
    startPlayer();
    ASSERT_NE(waitForMainWindow(), 0u) << "the player showed no window";

    // Watched near a corner: the error reports sit in the middle of the screen.
    const std::string expected = "RGBRGBR";
    const std::string runs = sampleSequence(12, 12, expected.size(), 150s, "RGB");
    EXPECT_EQ(sequenceOf(runs, "?K").substr(0, expected.size()), expected) << "samples: " << describe(runs);
    ASSERT_TRUE(player.running()) << "the player ended";

    // The failures were reported, in a box the user can see above the show.
    const XWindow box = waitForBox(10s);
    ASSERT_NE(box, 0u) << "no error report titled \"" << kTitle << "\" is showing";
    const auto main = mainWindows();
    ASSERT_FALSE(main.empty());
    const auto order = x->stacking();
    const auto boxAt = std::find(order.begin(), order.end(), x->topLevelOf(box));
    const auto mainAt = std::find(order.begin(), order.end(), x->topLevelOf(main.front()));
    ASSERT_TRUE(boxAt != order.end() && mainAt != order.end());
    EXPECT_GT(boxAt, mainAt) << "the error report is hidden under the show";

    // Each failure also went to standard error, where a service's journal keeps it: once,
    // however many rounds failed, on one line that names the file.
    const std::string log = readText(player.logPath());
    size_t lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, 2u) << log;
    for (const char* file : {"/02-empty.avi", "/04-notes.wmv"}) {
        const auto at = log.find(top + file);
        EXPECT_NE(at, std::string::npos) << file << " is not in: " << log;
        EXPECT_EQ(log.find(top + file, at + 1), std::string::npos) << file << " more than once in: " << log;
    }
}

// A hundred broken files between two clips (a folder of failed copies) cost no frozen picture:
// the next good clip follows the end of the one before within a second, every round.
TEST_F(PlayerTest, ManyBrokenFilesDoNotFreezeThePicture)
{
    const std::string top = folder.path();
    makeClip({top + "/01-red.avi", "0xFF0000", 320, 240, 2.0});
    for (int i = 0; i < 100; ++i) {
        const std::string number = std::to_string(1000 + i).substr(1);
        writeFile(top + "/02-broken-" + number + ".avi", "");
    }
    makeClip({top + "/03-green.avi", "0x00FF00", 320, 240, 2.0});
    startScreen(1024, 768, false);
    startPlayer();
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(12, 12) == 'R'; })) << "the show did not start";

    // Watched near a corner: the error report sits in the middle of the screen. A clip's time
    // on screen runs from its first picture to the next clip's first picture.
    std::string seq;
    std::vector<long long> shownMs;
    auto runStart = Clock::now();
    char last = 'R';
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && player.running() && seq.size() < 4) {
        const char colour = colourAt(12, 12);
        const auto now = Clock::now();
        if ((colour == 'R' || colour == 'G') && colour != last) {
            if (!seq.empty())
                shownMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - runStart).count());
            seq += colour;
            last = colour;
            runStart = now;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::string times;
    for (const auto ms : shownMs) times += std::to_string(ms) + " ms ";
    ASSERT_EQ(seq, "GRGR") << "the show did not go on; shown " << times;
    SCOPED_TRACE("shown " + times);
    // Each 2 s clip, green, red (followed by the broken files) and green again, showed for its
    // 2 s, and the broken files did not hold the red picture up: a libmpv open of each of them
    // would freeze it for far longer than the generous 5 s allowed after its end.
    for (size_t i = 0; i < shownMs.size(); ++i) {
        EXPECT_GE(shownMs[i], 1800) << "clip " << i << " (" << seq[i] << ") was cut short";
        EXPECT_LT(shownMs[i], 2000 + 5000) << "clip " << i << " (" << seq[i] << ") showed for " << shownMs[i]
                                           << " ms: the picture froze after its end";
    }
    ASSERT_TRUE(player.running());
}

// A first clip that cannot be opened (a Mac's "._" file, a damaged copy) must not stop a
// screen nobody attends: it is reported, and the show goes on with the next clip.
TEST_F(PlayerTest, BrokenFirstClipIsReportedAndTheShowGoesOn)
{
    writeFile(folder.path() + "/01-empty.avi", "");
    makeClip({folder.path() + "/02-red.avi", "0xFF0000", 320, 240, 1.0});
    startScreen(1024, 768, false);
    startPlayer();

    const XWindow box = waitForBox(60s);
    ASSERT_NE(box, 0u) << "no error report titled \"" << kTitle << "\" appeared";
    const auto main = mainWindows();
    ASSERT_FALSE(main.empty()) << "the main window is not showing";
    EXPECT_EQ(x->rootGeometry(main.front()), (Rect{0, 0, W, H}));

    // Behind the box the next clip plays; the corner is clear of the centred box.
    ASSERT_TRUE(waitUntil(20s, [&] { return colourAt(12, 12) == 'R'; })) << "the show did not go on behind the box";
    EXPECT_TRUE(waitUntil(5s, [&] { return x->cursorHidden(); })) << "the pointer stayed visible during the show";

    confirmBox(box);
    ASSERT_TRUE(waitUntil(10s, [&] { return playerBoxes().empty(); })) << "the box did not close on Return";
    EXPECT_TRUE(waitUntil(20s, [&] { return colourAt(W / 2, H / 2) == 'R'; })) << "the show stopped after the box";
    doubleClickEndsPlayer(W / 2, H / 2);
}

// A FIFO named like a clip (nobody writes to it) is reported, and the show does not wait on
// it: the clips around it follow each other at their own pace.
TEST_F(PlayerTest, FifoInTheFolderDoesNotHoldTheShow)
{
    makeClip({folder.path() + "/01-red.avi", "0xFF0000", 320, 240, 1.0});
    ASSERT_EQ(::mkfifo((folder.path() + "/02-pipe.avi").c_str(), 0600), 0);
    makeClip({folder.path() + "/03-green.avi", "0x00FF00", 320, 240, 1.0});
    startScreen(1024, 768, false);
    startPlayer();

    // Watched near a corner: the error report sits in the middle of the screen.
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(12, 12) == 'R'; })) << "the show did not start";
    const std::string runs = sampleSequence(12, 12, 5, 15s);
    // Two rounds past the FIFO in well under the 10 s one wait on it would take.
    EXPECT_EQ(sequenceOf(runs, "?K").substr(0, 5), "RGRGR") << "samples: " << describe(runs);
    EXPECT_NE(waitForBox(10s), 0u) << "the FIFO was not reported";
    ASSERT_TRUE(player.running());
}

// While an open takes long (a huge clip on slow storage), a real double-click ends the show at
// once: before the open gives up, which would report the clip in the log.
TEST_F(PlayerTest, DoubleClickDuringASlowOpenEndsTheShow)
{
    // Long enough to attach the tracer below while it plays.
    makeClip({folder.path() + "/01-red.avi", "0xFF0000", 320, 240, 10.0});
    // The largest picture MPEG-4 part 2 takes, full of detail: megabytes to read for one picture.
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=8000x8000:r=1:d=2", "-c:v", "mpeg4", "-q:v", "5", "-f", "avi",
               folder.path() + "/02-huge.avi"});
    startScreen(640, 480, false);
    startPlayer(kStrayArguments, "/", sanitizerEnvironment(true));
    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(W / 2, H / 2) == 'R'; })) << "the show did not start";

    // Slow storage: each read of the huge clip by any of the player's threads waits a second, so
    // its open (a dozen reads to the first picture) lasts past the player's 10 s bound for an
    // open, which then reports the clip.
    ChildProcess::Options o;
    o.argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-p", std::to_string(player.pid()), "-e",
              "trace=read,pread64,readv,preadv", "-e", "inject=read,pread64,readv,preadv:delay_enter=1s", "-P",
              folder.path() + "/02-huge.avi"};
    o.logPath = logs.path() + "/strace.log";
    helper = ChildProcess(o);
    ASSERT_TRUE(waitUntil(30s, [&] { return traced(player.pid()); })) << "strace did not attach: " << readText(o.logPath);
    ASSERT_FALSE(holdsOpen(player.pid(), "/02-huge.avi")) << "the huge clip was opened before strace attached";
    // The moment libmpv has the huge clip's file open, the slow open is under way.
    ASSERT_TRUE(waitUntil(
        60s, [&] { return holdsOpen(player.pid(), "/02-huge.avi") || !player.running(); }, 5ms))
        << "the huge clip was never opened";
    doubleClickEndsPlayer(W / 2, H / 2);
    EXPECT_EQ(readText(player.logPath()).find("02-huge.avi"), std::string::npos)
        << "the double-click waited for the open to give up: " << readText(player.logPath());
}


// Storage that answers slowly: the check of a clip's name (its stat()) is held 15 s. The GUI
// thread goes on pinging a service manager's watchdog (a socket of the test's, as systemd's),
// the picture before stays up, and the name is reported once.
TEST_F(PlayerTest, ASlowCheckOfAClipNameHoldsNeitherTheWatchdogNorThePicture)
{
    const std::string top = folder.path();
    // The red clip is long enough for strace to attach while it plays.
    makeSegmentedClip(top + "/1-red.avi", {{'R', 3.0}}, 320, 240);
    makeSegmentedClip(top + "/2-slow.avi", {{'B', 1.0}}, 320, 240);
    // The manager's side: a datagram socket whose messages are read as they come.
    NotifySocket manager(logs.path() + "/notify");
    ASSERT_EQ(manager.error(), "");
    std::vector<Clock::time_point> pings;
    const auto readPings = [&] {
        for (const auto& message : manager.received())
            if (message.find("WATCHDOG=1") != std::string::npos) pings.push_back(Clock::now());
    };
    startScreen(640, 480, false);
    std::vector<std::string> environment = sanitizerEnvironment(true);
    environment.insert(environment.end(), {"NOTIFY_SOCKET=" + manager.name(), "WATCHDOG_USEC=10000000"});
    startPlayer(kStrayArguments, "/", environment);
    const auto corner = [&] { return colourAt(10, 10); };
    ASSERT_TRUE(waitUntil(60s, [&] { return corner() == 'B' || !player.running(); }, 20ms)) << "no blue picture";

    // From the moment strace has attached, the first stat() of 2-slow.avi by each of the
    // player's threads waits 15 s. It attaches while the red clip plays, when nothing has the
    // blue clip's file open: what waits is the next check of its name, not the reads of the clip
    // that played (strace also holds a stat of an open descriptor of the file).
    ChildProcess::Options o;
    o.argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-p", "0", "-e",
              "trace=newfstatat,stat,statx", "-e", "inject=newfstatat,stat,statx:delay_enter=15s:when=1", "-P",
              top + "/2-slow.avi"};
    o.logPath = logs.path() + "/strace.log";
    bool attached = false;
    for (int round = 1; round <= 5 && !attached; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(waitUntil(30s, [&] { return corner() == 'R' && !holdsOpen(player.pid(), "/2-slow.avi"); }, 20ms));
        o.argv[6] = std::to_string(player.pid());
        helper = ChildProcess(o);
        ASSERT_TRUE(waitUntil(30s, [&] { return traced(player.pid()); })) << "strace did not attach: " << readText(o.logPath);
        attached = corner() == 'R' && !holdsOpen(player.pid(), "/2-slow.avi");
        if (!attached) helper.stop();  // too late: the blue clip is playing again
    }
    ASSERT_TRUE(attached) << "strace never attached while the red clip played";
    // Pings counted from here: the held check lies ahead.
    readPings();
    pings.clear();
    std::string seen;
    const auto reported = [&] { return readText(player.logPath()).find("2-slow.avi") != std::string::npos; };
    const bool done = waitUntil(
        60s,
        [&] {
            readPings();
            const char c = corner();
            if (seen.empty() || seen.back() != c) seen += c;
            return reported() || !player.running();
        },
        20ms);
    // Each check has a thread of its own, and strace counts calls per thread: stopped now, so
    // the next check answers at once and the clip plays again.
    helper.stop();
    EXPECT_TRUE(done) << "no report; seen " << seen;
    ASSERT_TRUE(player.running());
    EXPECT_TRUE(waitUntil(60s, [&] {
        readPings();
        const char c = corner();
        if (seen.empty() || seen.back() != c) seen += c;
        return c == 'B';
    }, 20ms)) << "the clip did not play again; seen " << seen;
    EXPECT_EQ(seen.find('M'), std::string::npos) << "the screen showed the root window: " << seen;
    EXPECT_EQ(seen.find('K'), std::string::npos) << "the screen showed black: " << seen;
    ASSERT_GE(pings.size(), 2u);
    for (size_t n = 1; n < pings.size(); ++n)
        EXPECT_LT(pings[n] - pings[n - 1], 5s) << "no watchdog ping for "
                                                << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       pings[n] - pings[n - 1]).count()
                                                << " ms";
    const std::string log = readText(player.logPath());
    size_t reports = 0;
    for (size_t at = log.find("2-slow.avi"); at != std::string::npos; at = log.find("2-slow.avi", at + 1)) ++reports;
    EXPECT_EQ(reports, 1u) << log;
}

// An open held 25 s inside libmpv (its read of the file waits) is reported as timed out, and the
// healthy clip after it is not: its open waits for libmpv to let go of the first file.
TEST_F(PlayerTest, AStalledOpenIsReportedAndTheNextClipIsNot)
{
    const std::string top = folder.path();
    makeSegmentedClip(top + "/1-red.avi", {{'R', 1.0}}, 320, 240);
    makeSegmentedClip(top + "/2-stall.avi", {{'G', 1.0}}, 320, 240);
    makeSegmentedClip(top + "/3-blue.avi", {{'B', 1.0}}, 320, 240);
    startScreen(640, 480, false);
    startPlayer(kStrayArguments, "/", sanitizerEnvironment(true));
    // Away from the centre, where an error box may come up.
    const auto corner = [&] { return colourAt(10, 10); };
    ASSERT_TRUE(waitUntil(60s, [&] { return corner() == 'B' || !player.running(); }, 20ms)) << "no blue picture";
    ASSERT_TRUE(player.running());

    // The next open of 2-stall.avi (by any of the player's threads) waits 25 s.
    ChildProcess::Options o;
    o.argv = {"strace", "-f", "-qq", "-o", "/dev/null", "-p", std::to_string(player.pid()), "-e", "trace=openat",
              "-e", "inject=openat:delay_enter=25s:when=1", "-P", top + "/2-stall.avi"};
    o.logPath = logs.path() + "/strace.log";
    helper = ChildProcess(o);
    ASSERT_TRUE(waitUntil(30s, [&] { return traced(player.pid()); })) << "strace did not attach: " << readText(o.logPath);
    const auto reported = [&] { return readText(player.logPath()).find("2-stall.avi") != std::string::npos; };
    ASSERT_TRUE(waitUntil(90s, [&] { return reported() || !player.running(); })) << readText(o.logPath);
    // strace counts calls per thread, and each open has threads of its own: stopped now, so the
    // next open of the file is not held. The show goes on: blue, red, and green again.
    helper.stop();
    std::string seen;
    EXPECT_TRUE(waitUntil(
        90s,
        [&] {
            const char c = corner();
            if (seen.empty() || seen.back() != c) seen += c;
            return seen.find("BRG") != std::string::npos || !player.running();
        },
        20ms))
        << "seen " << seen;
    ASSERT_TRUE(player.running());
    const std::string log = readText(player.logPath());
    size_t stalled = 0;
    for (size_t at = log.find("2-stall.avi"); at != std::string::npos; at = log.find("2-stall.avi", at + 1)) ++stalled;
    EXPECT_EQ(stalled, 1u) << log;
    EXPECT_EQ(log.find("3-blue.avi"), std::string::npos) << log;
    EXPECT_EQ(log.find("1-red.avi"), std::string::npos) << log;
}

}  // namespace
