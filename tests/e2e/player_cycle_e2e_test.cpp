// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end, the cycle: every clip to its end in walk order, stretched over the screen, again
// and again; each format; a slide show's still pictures.
#include "e2e/PlayerTest.h"
#include "support/CaseName.h"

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
// Playback.

TEST_F(PlayerTest, PlaysEveryClipToItsEndInWalkOrderStretchedAndLoops)
{
    // Each clip ends in 0.4 s of white, so a clip cut short shows no white before the next.
    // Subfolders sort before the top files by name, yet play after them; a subfolder's own
    // file sorts after its subfolder, yet plays before it.
    const std::string top = folder.path();
    fs::create_directories(top + "/00-sub/deeper");
    fs::create_directories(top + "/01-more");
    makeSegmentedClip(top + "/01-red.avi", {{'R', 1.2}, {'W', 0.4}}, 320, 240);
    makeSegmentedClip(top + "/02-green.mpg", {{'G', 1.2}, {'W', 0.4}}, 320, 240, true);
    makeSegmentedClip(top + "/03-magenta.mp4", {{'M', 1.0}}, 320, 240);
    writeFile(top + "/notes.txt", "not a clip\n");
    makeSegmentedClip(top + "/00-sub/z-blue.wmv", {{'B', 1.2}, {'W', 0.4}}, 320, 240);
    makeSegmentedClip(top + "/00-sub/deeper/yellow.avi", {{'Y', 1.2}, {'W', 0.4}}, 160, 120);
    makeSegmentedClip(top + "/01-more/cyan.wmv", {{'C', 1.2}, {'W', 0.4}}, 256, 144);
    // The player is started from a folder of magenta clips and given it as an argument:
    // only its own folder counts.
    TempDir decoy;
    makeSegmentedClip(decoy.path() + "/00-decoy.avi", {{'M', 1.0}}, 320, 240);
    // Copied into the folder once the show runs: it waits for the next start.
    makeSegmentedClip(decoy.path() + "/late.avi", {{'M', 1.0}}, 320, 240);
    bool lateAdded = false;

    startScreen(1280, 720, false);
    startPlayer({decoy.path(), decoy.path() + "/00-decoy.avi"}, decoy.path());

    // 4:3 clips on a 16:9 screen: the edges show the picture, not bars.
    const std::vector<std::pair<int, int>> edges = {{0, 0},         {W / 2, 0}, {W - 1, 0},     {0, H / 2},
                                                    {W - 1, H / 2}, {0, H - 1}, {W / 2, H - 1}, {W - 1, H - 1}};
    const std::string expected = "RWGWBWYWCWRWGWBWYWCWR";  // two loops and the start of a third
    std::string runs;
    int pictureSamples = 0, filledSamples = 0;
    std::string edgeMiss;
    bool started = false;
    const auto deadline = Clock::now() + 150s;
    while (Clock::now() < deadline && player.running()) {
        const char centre = colourAt(W / 2, H / 2);
        started = started || std::string("RGBYC").find(centre) != std::string::npos;
        if (started && !lateAdded) {
            fs::copy_file(decoy.path() + "/late.avi", top + "/00-late.avi");
            lateAdded = true;
        }
        if (started) {
            runs += centre;
            if (std::string("RGBYC").find(centre) != std::string::npos) {
                std::string at;
                for (const auto& [ex, ey] : edges) at += colourAt(ex, ey);
                ++pictureSamples;
                if (at.find_first_not_of(centre) == std::string::npos)
                    ++filledSamples;
                else if (edgeMiss.empty())
                    edgeMiss = std::string("centre ") + centre + ", edges " + at;
            }
            if (sequenceOf(runs, "?K").size() >= expected.size()) break;
        }
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(started) << "no clip's colour ever showed; player running: " << player.running();
    const std::string seq = sequenceOf(runs, "?K");
    EXPECT_EQ(seq.substr(0, expected.size()), expected) << "samples: " << describe(runs);
    EXPECT_EQ(seq.find('M'), std::string::npos) << "a clip that is not in the start-up playlist played";
    EXPECT_EQ(sequenceOf(runs).find('K'), std::string::npos) << "black between clips; samples: " << describe(runs);
    EXPECT_GE(filledSamples, pictureSamples * 9 / 10)
        << "the picture does not reach the screen's edges, e.g. " << edgeMiss;

    doubleClickEndsPlayer(W / 2, H / 2);
}

// A short show as a user first sees it: one clip of each format, the first picture soon after
// the start, the clips in their order again and again, a double-click ends it with code 0.
// scripts/test-arm64.sh runs this one with the arm64 build under qemu, so its time bounds leave
// room for emulation; the tests above hold the native build to tighter ones.
TEST_F(PlayerTest, ShortShowOfEachFormatStartsCyclesAndEndsOnADoubleClick)
{
    const std::string top = folder.path();
    makeSegmentedClip(top + "/01-red.avi", {{'R', 1.2}, {'W', 0.4}}, 320, 240, true);
    makeSegmentedClip(top + "/02-green.mpg", {{'G', 1.2}, {'W', 0.4}}, 320, 240, true);
    makeSegmentedClip(top + "/03-blue.wmv", {{'B', 1.2}, {'W', 0.4}}, 320, 240, true);
    startScreen(640, 480, false);
    const auto start = Clock::now();
    startPlayer();

    ASSERT_TRUE(waitUntil(
        30s, [&] { return colourAt(W / 2, H / 2) == 'R' || !player.running(); }, 20ms))
        << "no first picture within 30 s";
    ASSERT_TRUE(player.running()) << "the player ended before its first picture";
    const auto firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    RecordProperty("first_picture_ms", std::to_string(firstMs));
    std::cout << "first picture " << firstMs << " ms after the start\n";

    const std::string expected = "RWGWBWRWGWBWR";
    const std::string runs = sampleSequence(W / 2, H / 2, expected.size(), 60s);
    EXPECT_EQ(sequenceOf(runs, "?K").substr(0, expected.size()), expected) << "samples: " << describe(runs);
    doubleClickEndsPlayer(W / 2, H / 2);
}

// A slide show: two still pictures 12 s apart in one 24 s clip. The position stands still
// while each picture shows; the second picture must still be seen, and for its time.
TEST_F(PlayerTest, SlideShowClipShowsEveryPicture)
{
    runFfmpeg({"-f", "lavfi", "-i",
               "color=c=0xFF0000:s=320x240:r=25:d=12[a];color=c=0x0000FF:s=320x240:r=25:d=12[b];"
               "[a][b]concat=n=2:v=1:a=0,fps=1/12[out0]",
               "-c:v", "mpeg4", "-q:v", "3", "-f", "avi", folder.path() + "/01-slides.avi"});
    makeClip({folder.path() + "/02-green.avi", "0x00FF00", 320, 240, 1.0});
    startScreen(640, 480, false);
    startPlayer();

    // The time each colour was first and last seen, by the clock rather than by samples taken.
    std::string seen;
    std::map<char, std::pair<Clock::time_point, Clock::time_point>> shown;
    const bool cycled = waitUntil(
        90s,
        [&] {
            const char colour = colourAt(W / 2, H / 2);
            const auto now = Clock::now();
            if (colour == 'R' || colour == 'B' || colour == 'G') {
                if (seen.empty() || seen.back() != colour) {
                    seen += colour;
                    if (!shown.count(colour)) shown[colour] = {now, now};
                }
                if (seen.size() <= 3) shown[colour].second = now;
            }
            return seen.size() >= 4 || !player.running();
        },
        100ms);
    ASSERT_TRUE(cycled) << "seen " << seen;
    ASSERT_EQ(seen.substr(0, 4), "RBGR");
    const auto blueMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(shown['B'].second - shown['B'].first).count();
    // Seen from its first to its last sample, its picture perhaps a little late on screen: the
    // 12 s less a second.
    EXPECT_GE(blueMs, 11'000) << "the second picture showed for " << blueMs << " ms of its 12 s";
    doubleClickEndsPlayer(W / 2, H / 2);
}

}  // namespace
