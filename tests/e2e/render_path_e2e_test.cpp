// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: the picture's two paths, OpenGL and software, with the real executable on a
// private Xvfb (whose OpenGL is Mesa's llvmpipe). LUMILOOP_RENDER forces a path; which one ran
// shows in the process's memory map: OpenGL loads a Mesa driver, the software path none.
#include "e2e/Harness.h"
#include "support/TestMedia.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Mesa's drivers and the vendor libraries that load them; the dispatch libraries (libGL, libGLX,
// libEGL, libGLdispatch) that libmpv links anyway are not among them.
std::vector<std::string> mesaDriversMapped(pid_t pid)
{
    std::vector<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::string file = line.substr(line.find_last_of('/') + 1);
        const bool driver = file.find("_dri.so") != std::string::npos || file.rfind("libgallium", 0) == 0 ||
                            file.rfind("libGLX_mesa", 0) == 0 || file.rfind("libEGL_mesa", 0) == 0;
        if (line.find('/') != std::string::npos && driver &&
            std::find(found.begin(), found.end(), file) == found.end())
            found.push_back(file);
    }
    return found;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) out += item + " ";
    return out;
}

bool renderNodePresent()
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class RenderPathTest : public ShowUnderTest {
protected:
    RenderPathTest() : ShowUnderTest(LUMILOOP_EXECUTABLE) {}

    // `openGl`: the picture is to go through OpenGL (what the sanitizer build needs to know).
    void start(int width, int height, const std::vector<std::string>& environment,
               const std::vector<std::string>& serverArguments = {}, bool openGl = true)
    {
        startScreen(width, height, false, serverArguments);
        Start how;
        how.environment = sanitizerEnvironment(false, openGl);
        how.environment.insert(how.environment.end(), environment.begin(), environment.end());
        startPlayer(how);
    }

    // Samples the centre until `expected` went by (blends and black left out), or 120 s passed;
    // every sample of a clip's colour also looks at the screen's edges and corners.
    std::string watch(const std::string& expected, std::string& samples, std::string& edgeMiss)
    {
        const std::vector<std::pair<int, int>> edges = {{0, 0},         {W / 2, 0}, {W - 1, 0},     {0, H / 2},
                                                        {W - 1, H / 2}, {0, H - 1}, {W / 2, H - 1}, {W - 1, H - 1}};
        const auto deadline = Clock::now() + 120s;
        while (Clock::now() < deadline && player.running()) {
            const char centre = colourAt(W / 2, H / 2);
            if (!samples.empty() || std::string("RGBYC").find(centre) != std::string::npos) {
                samples += centre;
                if (std::string("RGBYC").find(centre) != std::string::npos && edgeMiss.empty()) {
                    std::string at;
                    for (const auto& [ex, ey] : edges) at += colourAt(ex, ey);
                    // A sample taken while the picture changes may catch two clips: only a
                    // colour that is no clip's (the bare screen, black) misses.
                    if (at.find_first_not_of("RGBYCW?") != std::string::npos)
                        edgeMiss = std::string("centre ") + centre + ", edges " + at;
                }
            }
            if (sequenceOf(samples, "?K").size() >= expected.size()) break;
            std::this_thread::sleep_for(30ms);
        }
        return sequenceOf(samples, "?K");
    }

};

// ---------------------------------------------------------------------------------------------
// Which path plays: the show looks the same on each; the memory map and standard error differ.

struct PathCase {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> serverArguments;
    bool openGl;           // a Mesa driver is mapped
    bool saysWhy;          // one line on standard error says why the picture goes through the CPU
    bool needsNoRenderNode;
};

class PathTest : public RenderPathTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, PlaysTheShowOnItsPath)
{
    const PathCase& c = GetParam();
    if (c.needsNoRenderNode && renderNodePresent()) GTEST_SKIP() << "this machine has a render node";
    makeSegmentedClip(folder.path() + "/01-red.avi", {{'R', 1.2}, {'W', 0.4}}, 320, 240);
    makeSegmentedClip(folder.path() + "/02-green.mpg", {{'G', 1.2}, {'W', 0.4}}, 320, 240);
    start(800, 600, c.environment, c.serverArguments, c.openGl);

    std::string samples, edgeMiss;
    const std::string seq = watch("RWGWRWG", samples, edgeMiss);
    EXPECT_EQ(seq.substr(0, 7), "RWGWRWG") << "samples: " << samples;
    EXPECT_EQ(sequenceOf(samples).find('K'), std::string::npos) << "black between clips: " << samples;
    EXPECT_EQ(samples.find('M'), std::string::npos) << "the bare screen showed: " << samples;
    EXPECT_TRUE(edgeMiss.empty()) << "the picture does not cover the screen: " << edgeMiss;

    ASSERT_TRUE(player.running());
    const auto drivers = mesaDriversMapped(player.pid());
    if (c.openGl)
        EXPECT_FALSE(drivers.empty()) << "no Mesa driver is mapped: the picture did not go through OpenGL";
    else
        EXPECT_TRUE(drivers.empty()) << "OpenGL drivers mapped on the software path: " << joined(drivers);

    doubleClickEndsPlayer();
    const auto lines = linesOf(readText(player.logPath()));
    if (c.saysWhy) {
        ASSERT_EQ(lines.size(), 1u) << readText(player.logPath());
        EXPECT_NE(lines[0].find("OpenGL"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("CPU"), std::string::npos) << lines[0];
    } else {
        EXPECT_TRUE(lines.empty()) << readText(player.logPath());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathTest,
    ::testing::Values(
        // No render node (this machine): no OpenGL context is made at all.
        PathCase{"AutoWithoutRenderNode", {"LUMILOOP_RENDER"}, {}, false, false, true},
        PathCase{"CpuForced", {"LUMILOOP_RENDER=cpu"}, {}, false, false, false},
        PathCase{"GpuForced", {"LUMILOOP_RENDER=gpu"}, {}, true, false, false},
        // No OpenGL to be had: the server has no GLX, and EGL (Qt's other way on X11) finds no
        // driver either.
        PathCase{"GpuForcedWithoutOpenGl",
                 {"LUMILOOP_RENDER=gpu", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json"},
                 {"-extension", "GLX"},
                 false,
                 true,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The OpenGL path forced: what the software path's show does, it does.

TEST_F(RenderPathTest, OpenGlPlaysEveryClipInWalkOrderStretchedWithoutBlackBetween)
{
    // 4:3 clips of several sizes on a 16:9 screen; each ends in white, so a clip cut short
    // shows no white before the next. A subfolder plays after the files beside it.
    const std::string top = folder.path();
    fs::create_directories(top + "/00-sub");
    makeSegmentedClip(top + "/01-red.avi", {{'R', 1.2}, {'W', 0.4}}, 320, 240);
    makeSegmentedClip(top + "/02-green.mpg", {{'G', 1.2}, {'W', 0.4}}, 320, 240, true);
    makeSegmentedClip(top + "/03-blue.wmv", {{'B', 1.2}, {'W', 0.4}}, 256, 144);
    makeSegmentedClip(top + "/00-sub/yellow.avi", {{'Y', 1.2}, {'W', 0.4}}, 160, 120);
    const auto begun = Clock::now();
    start(1280, 720, {"LUMILOOP_RENDER=gpu"});

    ASSERT_TRUE(waitUntil(60s, [&] { return colourAt(W / 2, H / 2) == 'R' || !player.running(); }, 20ms))
        << "no first picture within 60 s";
    const auto firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
    std::cout << "first picture " << firstMs << " ms after the start\n";

    std::string samples = "R", edgeMiss;
    const std::string expected = "RWGWBWYWRWGWBWYWR";
    const std::string seq = watch(expected, samples, edgeMiss);
    EXPECT_EQ(seq.substr(0, expected.size()), expected) << "samples: " << samples;
    EXPECT_EQ(sequenceOf(samples).find('K'), std::string::npos) << "black between clips: " << samples;
    EXPECT_EQ(samples.find('M'), std::string::npos) << "the bare screen showed: " << samples;
    EXPECT_TRUE(edgeMiss.empty()) << "the picture does not cover the screen: " << edgeMiss;
    EXPECT_FALSE(mesaDriversMapped(player.pid()).empty()) << "the picture did not go through OpenGL";

    doubleClickEndsPlayer();
    EXPECT_EQ(readText(player.logPath()), "") << "the OpenGL path wrote to standard error";
}

TEST_F(RenderPathTest, OpenGlReportsABrokenClipOnceAndPlaysOn)
{
    const std::string top = folder.path();
    makeClip({top + "/01-red.avi", "0xFF0000", 320, 240, 1.0});
    writeFile(top + "/02-broken.avi", "this is a text file, not a clip\n");
    makeClip({top + "/03-green.avi", "0x00FF00", 320, 240, 1.0});
    start(1024, 768, {"LUMILOOP_RENDER=gpu"});

    // Watched near a corner: the error report sits in the middle of the screen.
    const std::string samples = sampleSequence(12, 12, 5, 120s, "R", "?KW");
    EXPECT_EQ(sequenceOf(samples, "?KW").substr(0, 5), "RGRGR") << "samples: " << samples;
    EXPECT_EQ(samples.find('M'), std::string::npos) << "the bare screen showed: " << samples;
    ASSERT_TRUE(player.running());

    const auto lines = linesOf(readText(player.logPath()));
    ASSERT_EQ(lines.size(), 1u) << readText(player.logPath());
    EXPECT_NE(lines[0].find(top + "/02-broken.avi"), std::string::npos) << lines[0];
}

// The OpenGL path asks for hardware decoding of the formats GPUs decode (MPEG-2, H.264, VC-1);
// this machine has no decoder to give (no render node, so VA-API finds no device): each clip's
// attempt fails and the clip is decoded in software, again at every open, and the show plays.
TEST_F(RenderPathTest, OpenGlDecodesInSoftwareWhenTheHardwareDecoderFailsForAClip)
{
    const std::string top = folder.path();
    const auto encode = [](const std::string& colour, const std::vector<std::string>& codec, const std::string& path) {
        std::vector<std::string> args = {
            "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=" + colour + ":size=320x240:rate=25",
            "-t",     "1.5"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(path);
        return runCommand(args);
    };
    ASSERT_EQ(encode("0xFF0000", {"-c:v", "mpeg2video"}, top + "/01-mpeg2.mpg"), 0);
    ASSERT_EQ(encode("0x00FF00", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, top + "/02-h264.avi"), 0);
    start(800, 600, {"LUMILOOP_RENDER=gpu"});

    std::string samples, edgeMiss;
    const std::string seq = watch("RGRGR", samples, edgeMiss);
    EXPECT_EQ(seq.substr(0, 5), "RGRGR") << "samples: " << samples;
    EXPECT_EQ(samples.find('M'), std::string::npos) << "the bare screen showed: " << samples;
    EXPECT_FALSE(mesaDriversMapped(player.pid()).empty()) << "the picture did not go through OpenGL";
    doubleClickEndsPlayer();
    EXPECT_EQ(readText(player.logPath()), "") << "a failed hardware decoder was reported";
}

}  // namespace
