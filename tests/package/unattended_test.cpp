// SPDX-License-Identifier: GPL-2.0-or-later
// The installed package's service with nobody at the screen: clips deleted just before their
// turn (a sync, a person) are skipped without a trace, a damaged clip is named in a banner that
// leaves by itself, once in the journal and in the service's status; the portable start of the
// same folder still asks for a click. A real systemd user manager in a private mount namespace,
// a private Xvfb, judged by the screen, the unit's properties and its standard error.
#include "e2e/Harness.h"
#include "package/UserManager.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kTitle = "Lumiloop - lumiloop.org";

class UnattendedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "a user manager in a private mount namespace needs root";
        x = std::make_unique<XServer>(kWidth, kHeight);
        manager = std::make_unique<UserManager>(base.path());
        waitReadyOrSkip(*manager);
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string units = manager->config() + "/systemd/user";
        fs::create_directories(units + "/lumiloop@.service.d");
        writeFile(units + "/lumiloop@.service.d/test.conf", "[Service]\nStandardError=append:" + errors() + "\n");
        fs::create_directories(units + "/lumiloop-refresh@.service.d");
        writeFile(units + "/lumiloop-refresh@.service.d/test.conf", "[Service]\nEnvironment=LUMILOOP_QUIET_SECONDS=2\n");
        ASSERT_EQ(manager->systemctl({"set-environment", "DISPLAY=" + x->display()}).code, 0);
        ASSERT_EQ(manager->systemctl({"daemon-reload"}).code, 0);
    }

    void TearDown() override
    {
        if (manager && HasFailure()) {
            std::cerr << "---- show's stderr ----\n" << readText(errors()) << "---- units ----\n"
                      << manager->systemctl({"status", "--all", "-n", "20", "lumiloop*"}).text << "---------------\n";
        }
        if (portable.started() && HasFailure())
            std::cerr << "---- portable start ----\n" << readText(portable.logPath()) << "---------------\n";
        portable.stop();
        manager.reset();
        x.reset();
    }

    std::string errors() const { return base.path() + "/show.err"; }
    char centre() const { return classify(x->pixel(kWidth / 2, kHeight / 2)); }

    std::string startShow(const std::string& folder) { return manager->startShow(folder, unit); }

    // The colours the centre shows (blends and the black between clips left out) until they hold
    // `expected`, at most `timeout`; each sample is also handed to `each`.
    std::string watchFor(const std::string& expected, std::chrono::milliseconds timeout,
                         const std::function<void(char)>& each = {})
    {
        std::string seen;
        waitUntil(
            timeout,
            [&] {
                const char c = centre();
                if (each) each(c);
                if (c != '?' && c != 'K' && (seen.empty() || seen.back() != c)) seen += c;
                return seen.find(expected) != std::string::npos;
            },
            30ms);
        return seen;
    }

    // Boxes (windows titled with the program's name) of this process.
    std::vector<XWindow> boxesOf(pid_t pid) const
    {
        std::vector<XWindow> boxes;
        for (XWindow w : x->viewableTitled(kTitle))
            if (x->windowPid(w) == pid) boxes.push_back(w);
        return boxes;
    }

    // The banner: white letters over the bottom quarter of the picture (no clip here is white).
    bool bannerUp() const
    {
        const Image screen = x->grab();
        int white = 0;
        for (int py = kHeight * 3 / 4; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) white += classify(screen.at(px, py)) == 'W';
        return white > 50;
    }

    // A picture of the screen, kept when LUMILOOP_TEST_SHOTS names a folder.
    void screenshot(const std::string& name) { ::screenshot(*x, name); }

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;
    TempDir base;
    std::unique_ptr<XServer> x;
    std::unique_ptr<UserManager> manager;
    std::string unit;
    ChildProcess portable;
};

// A clip deleted just before its turn, then three at once: at no sample is there a box or the
// desktop, the clips after them play, nothing is written about them. Then a damaged clip comes
// in: the banner names it over the picture and is gone again within 60 s, the journal has one
// line for it with what the file is, the status counts it; the show never leaves the screen.
TEST_F(UnattendedTest, GoneClipsAreSkippedAndADamagedClipGetsTheBannerTheJournalAndTheStatus)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/1-red.avi", {{'R', 4.0}}, 160, 120);
    makeSegmentedClip(folder + "/2-green.avi", {{'G', 1.0}}, 160, 120);
    makeSegmentedClip(folder + "/3-cyan.avi", {{'C', 1.0}}, 160, 120);
    makeSegmentedClip(folder + "/4-yellow.avi", {{'Y', 1.0}}, 160, 120);
    makeSegmentedClip(folder + "/6-blue.avi", {{'B', 1.0}}, 160, 120);
    const std::string pid = startShow(folder);
    ASSERT_NE(watchFor("R", 60s).find('R'), std::string::npos) << manager->systemctl({"status", unit}).text;
    const pid_t player = std::stoi(pid);

    bool boxSeen = false, desktopSeen = false;
    const auto look = [&](char c) {
        if (c == 'M') desktopSeen = true;
        if (!boxesOf(player).empty()) boxSeen = true;
    };
    // Green is due next.
    fs::remove(folder + "/2-green.avi");
    std::string seen = watchFor("RCYBR", 60s, look);
    EXPECT_NE(seen.find("RCYBR"), std::string::npos) << "seen " << seen;
    // Cyan, yellow and blue at once: red follows red.
    ASSERT_NE(watchFor("R", 60s, look).find('R'), std::string::npos);
    fs::remove(folder + "/3-cyan.avi");
    fs::remove(folder + "/4-yellow.avi");
    fs::remove(folder + "/6-blue.avi");
    makeSegmentedClip(base.path() + "/7-green.avi", {{'G', 1.0}}, 160, 120);
    seen = watchFor("R", 60s, look);
    // Red alone plays on; a new clip copied in later joins it.
    fs::rename(base.path() + "/7-green.avi", folder + "/7-green.avi");
    seen += watchFor("GRG", 60s, look);
    EXPECT_NE(seen.find("GRG"), std::string::npos) << "seen " << seen;
    EXPECT_FALSE(boxSeen) << "a box came up over the show";
    EXPECT_FALSE(desktopSeen) << "the desktop showed";
    EXPECT_EQ(manager->property(unit, "MainPID"), pid) << "the show was restarted";
    EXPECT_EQ(readText(errors()).find("avi"), std::string::npos) << readText(errors());

    // A damaged clip: a file of bytes that are no video; the refresh reloads the show.
    writeFile(folder + "/3-damaged.avi", std::string(4096, 'x'));
    ASSERT_TRUE(waitUntil(90s, [&] { return bannerUp(); }, 50ms)) << "no banner";
    const auto bannerSeen = Clock::now();
    screenshot("failure-banner");
    EXPECT_TRUE(boxesOf(player).empty()) << "a box came up";
    EXPECT_TRUE(waitUntil(30s, [&] {
        return manager->property(unit, "StatusText") == "playing 3 clips; 1 could not be played: 3-damaged.avi";
    })) << manager->property(unit, "StatusText");
    EXPECT_TRUE(waitUntil(60s, [&] { return !bannerUp(); }, 200ms)) << "the banner stayed";
    EXPECT_GE(Clock::now() - bannerSeen, 20s) << "the banner left too soon to be read";
    EXPECT_NE(watchFor("RG", 60s, look).find("RG"), std::string::npos);
    EXPECT_FALSE(boxSeen) << "a box came up over the show";
    EXPECT_EQ(manager->property(unit, "MainPID"), pid) << "the show was restarted";
    std::size_t lines = 0;
    std::string line;
    std::istringstream journal(readText(errors()));
    for (std::string l; std::getline(journal, l);)
        if (l.find("3-damaged.avi") != std::string::npos) {
            ++lines;
            line = l;
        }
    EXPECT_EQ(lines, 1u) << readText(errors());
    EXPECT_NE(line.find("a file of 4096 bytes"), std::string::npos) << line;
}

// The same damaged clip in a show started by hand with the installed launcher: the modal box.
TEST_F(UnattendedTest, PortableStartOfTheSameFolderShowsTheBox)
{
    const std::string folder = base.path() + "/show";
    fs::create_directories(folder);
    makeSegmentedClip(folder + "/1-red.avi", {{'R', 1.0}}, 160, 120);
    writeFile(folder + "/3-damaged.avi", std::string(4096, 'x'));
    ChildProcess::Options o;
    o.argv = {"/usr/bin/lumiloop-folder", folder};
    o.display = x->display();
    o.logPath = base.path() + "/portable.log";
    o.environment = {"NOTIFY_SOCKET", "LUMILOOP_STICK_UPDATES"};
    portable = ChildProcess(o);
    EXPECT_TRUE(waitUntil(60s, [&] {
        return !x->viewableTitled(kTitle).empty() || !portable.running();
    })) << "no box";
    EXPECT_TRUE(portable.running());
}

}  // namespace
