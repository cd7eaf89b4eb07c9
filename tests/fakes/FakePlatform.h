// SPDX-License-Identifier: GPL-2.0-or-later
// A platform that records what the program asks of it: every method of Platform, each call
// recorded, and the system's side (a screen change, another show, a reload) driven by the test.
#pragma once

#include "platform/Platform.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class FakePlatform : public Platform {
public:
    std::string exePath = "/opt/show/lumiloop";
    ScreenSize screen{1280, 720};

    // Everything asked, in order, e.g. "cursor 1280,720", "box <caption>|<text>", "exit 0".
    std::vector<std::string> calls;
    std::optional<int> exitCode;
    bool cursorVisible = true;

    std::string moduleFileName() const override { return exePath; }
    ScreenSize primaryScreenSize() const override { return screen; }
    void setCursorPos(int x, int y) override
    {
        calls.push_back("cursor " + std::to_string(x) + "," + std::to_string(y));
    }
    void showCursor(bool show) override
    {
        cursorVisible = show;
        calls.push_back(show ? "show cursor" : "hide cursor");
    }
    void keepDisplayAwake() override { calls.push_back("keep awake"); }
    void onPrimaryScreenChanged(std::function<void()> changed) override { screenChanged = std::move(changed); }

    // What the program asked to hear when the primary screen changes; the test calls it.
    std::function<void()> screenChanged;
    // The primary screen changes to this size, as the system reports it.
    void changeScreen(ScreenSize size)
    {
        screen = size;
        if (screenChanged) screenChanged();
    }
    void messageBox(const std::string& caption, const std::string& text) override
    {
        calls.push_back("box " + caption + "|" + text);
    }
    void exitProcess(int code) override
    {
        exitCode = code;
        calls.push_back("exit " + std::to_string(code));
    }
    // Counted apart from `calls`: the ticker reports at every tick.
    int serviceReadyCalls = 0;
    int serviceAliveCalls = 0;
    void notifyServiceReady() override { ++serviceReadyCalls; }
    void notifyServiceAlive() override { ++serviceAliveCalls; }

    // Every status told to the service manager, in order; kept apart from `calls`, as the show
    // tells it each time it is up.
    std::vector<std::string> statuses;
    // The latest of them.
    std::string serviceStatus;
    void notifyServiceStatus(const std::string& text) override
    {
        statuses.push_back(text);
        serviceStatus = text;
    }

    // The screen claims made, and what to call once another show has taken the screen.
    int screenClaims = 0;
    std::function<void()> replaced;
    void claimScreen(std::function<void()> whenReplaced) override
    {
        ++screenClaims;
        calls.push_back("claim screen");
        replaced = std::move(whenReplaced);
    }
    // Another show takes the screen, as the system reports it.
    void replaceShow()
    {
        if (replaced) replaced();
    }

    // Whether the window is covered, as the platform would answer; each question is counted.
    bool covered = false;
    mutable int coverQuestions = 0;
    bool windowCovered(const QWidget& /*window*/) const override
    {
        ++coverQuestions;
        return covered;
    }

    // What the program asked to hear when the service manager asks for a reload.
    std::function<void()> reload;
    void onReloadRequested(std::function<void()> whenAsked) override
    {
        calls.push_back("hear reloads");
        reload = std::move(whenAsked);
    }
    // The service manager asks for a reload (systemctl reload); false when nobody listens.
    bool requestReload()
    {
        if (!reload) return false;
        reload();
        return true;
    }
};
