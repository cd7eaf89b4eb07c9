// SPDX-License-Identifier: GPL-2.0-or-later
// SIGHUP, as the service manager's reload sends it, becomes one call on the event loop's thread.
#include "platform/ReloadSignal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

// The action SIGHUP has now.
void (*hangupAction())(int)
{
    struct sigaction current {};
    ::sigaction(SIGHUP, nullptr, &current);
    return current.sa_handler;
}

// Runs the event loop until `calls` reaches `expected`, 30 s at most; the loop ends on the call
// itself, not on a timer.
void runUntil(const int& calls, int expected, QEventLoop& loop)
{
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(30'000);
    if (calls < expected) loop.exec();
}

TEST(ReloadSignal, EachHangupBecomesACallOnTheEventLoopsThread)
{
    QEventLoop loop;
    int calls = 0;
    std::thread::id caller;
    ReloadSignal reload([&] {
        ++calls;
        caller = std::this_thread::get_id();
        loop.quit();
    });
    ASSERT_NE(hangupAction(), SIG_DFL);
    ::raise(SIGHUP);
    EXPECT_EQ(calls, 0) << "called inside the signal handler";
    runUntil(calls, 1, loop);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(caller, std::this_thread::get_id());
    ::raise(SIGHUP);
    runUntil(calls, 2, loop);
    EXPECT_EQ(calls, 2);
}

// Hangups that come before the loop runs again are one request: the walk that follows sees
// every change they announced.
TEST(ReloadSignal, HangupsBeforeTheLoopRunsAreOneCall)
{
    QEventLoop loop;
    int calls = 0;
    ReloadSignal reload([&] {
        ++calls;
        loop.quit();
    });
    ::raise(SIGHUP);
    ::raise(SIGHUP);
    ::raise(SIGHUP);
    runUntil(calls, 1, loop);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

// Without the object, SIGHUP has its default action again (it ends the program).
TEST(ReloadSignal, GivesSighupItsDefaultBackWhenItGoes)
{
    {
        ReloadSignal reload([] {});
        EXPECT_NE(hangupAction(), SIG_DFL);
    }
    EXPECT_EQ(hangupAction(), SIG_DFL);
}

}  // namespace
