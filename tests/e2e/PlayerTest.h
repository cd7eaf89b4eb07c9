// SPDX-License-Identifier: GPL-2.0-or-later
// The player suites' show under test: the real lumiloop executable, copied into a folder of
// clips made with ffmpeg, runs on a private Xvfb (sometimes under openbox); the tests drive it
// with xdotool and judge only what a user would see: windows, screen pixels, the pointer and the
// exit code. The suites: player_screen (the window, the screen and input), player_cycle (the
// clips in turn), player_faults (broken clips and slow storage).
#pragma once

#include "e2e/Harness.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Arguments a user might pass by mistake; the player ignores them.
const std::vector<std::string> kStrayArguments = {"--fullscreen=no", "/nonexistent/folder", "extra argument"};
// The show takes the focus back at most this many times a minute.
constexpr int FocusTakeBackLimit = 3;
const std::string kTitle = kPlayerTitle;

class PlayerTest : public ShowUnderTest {
protected:
    PlayerTest() : ShowUnderTest(LUMILOOP_EXECUTABLE) {}
    void stopHelpers() override { helper.stop(); }

    // The show of `folder`, started from another directory.
    void startPlayer(const std::vector<std::string>& arguments = kStrayArguments, const std::string& cwd = "/",
                     const std::vector<std::string>& environment = {})
    {
        ShowUnderTest::startPlayer(how(arguments, cwd, environment));
    }

    // A player copied into `dir` and started there, its output in `logPath`.
    ChildProcess launch(const std::string& dir, const std::string& logPath,
                        const std::vector<std::string>& arguments = kStrayArguments, const std::string& cwd = "/",
                        const std::vector<std::string>& environment = {})
    {
        return ShowUnderTest::launch(dir, logPath, how(arguments, cwd, environment));
    }

    static Start how(const std::vector<std::string>& arguments, const std::string& cwd,
                     const std::vector<std::string>& environment)
    {
        Start start;
        start.arguments = arguments;
        start.cwd = cwd;
        start.environment = environment;
        return start;
    }

    // The player's viewable windows other than its message boxes.
    std::vector<XWindow> mainWindows() const
    {
        std::vector<XWindow> result;
        for (XWindow w : x->viewableOfPid(player.pid())) {
            if (x->title(w) != kTitle) result.push_back(w);
        }
        return result;
    }

    std::vector<XWindow> playerBoxes() const
    {
        std::vector<XWindow> result;
        for (XWindow w : x->viewableTitled(kTitle)) {
            if (x->windowPid(w) == player.pid()) result.push_back(w);
        }
        return result;
    }

    XWindow waitForBox(std::chrono::milliseconds timeout)
    {
        XWindow found = 0;
        waitUntil(timeout, [&] {
            x->pumpEvents();
            const auto boxes = playerBoxes();
            if (!boxes.empty()) found = boxes.front();
            return found != 0 || !player.running();
        });
        return found;
    }

    // Gives a box the keyboard focus and presses Return, as a user confirming it.
    void confirmBox(XWindow box)
    {
        if (windowManager.started())
            runCommand({"xdotool", "windowactivate", std::to_string(box)}, x->display(), 10s);
        else
            runCommand({"xdotool", "windowfocus", std::to_string(box)}, x->display(), 10s);
        EXPECT_EQ(runCommand({"xdotool", "key", "Return"}, x->display(), 10s), 0);
    }

    // Another program's window over part of the screen, as helper; 0 when it did not appear.
    XWindow openXlogo()
    {
        ChildProcess::Options o;
        o.argv = {"xlogo", "-geometry", "300x300+100+100"};
        o.display = x->display();
        helper = ChildProcess(o);
        XWindow logo = 0;
        waitUntil(30s, [&] {
            const auto w = x->viewableTitled("xlogo");
            logo = w.empty() ? 0 : w.front();
            return logo != 0;
        });
        return logo;
    }

    ChildProcess helper;  // another program the test runs beside the player (xlogo, strace)
};

// Runs ffmpeg with these arguments after the common ones; fails the test when it fails.
inline void runFfmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(runCommand(argv, "", 120s), 0) << "ffmpeg failed on " << args.back();
}

// Whether the process holds a file open whose path ends with this name.
inline bool holdsOpen(pid_t pid, const std::string& name)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().size() >= name.size() &&
            target.string().compare(target.string().size() - name.size(), name.size(), name) == 0)
            return true;
    }
    return false;
}
