// SPDX-License-Identifier: GPL-2.0-or-later
// The guard every slot of the window runs in: what a handler throws becomes one report, and the
// wrapped form passes a signal's arguments to a handler that takes them.
#include "app/HandlerGuard.h"
#include "fakes/RecordingSink.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(HandlerGuard, WhatAHandlerThrowsBecomesOneReport)
{
    RecordingSink sink;
    const HandlerGuard guard(sink);
    guard.run([] { throw std::runtime_error("loading failed: /show/a.avi"); });
    guard.run([] { throw 42; });
    guard.run([] {});
    EXPECT_EQ(sink.texts, (std::vector<std::string>{"loading failed: /show/a.avi", "unknown error"}));
}

// A sink that fails itself: nothing escapes the guard either.
TEST(HandlerGuard, ASinkThatThrowsIsContained)
{
    struct Throwing : FailureSink {
        void report(const std::string&, const std::string&) override { throw std::runtime_error("no room"); }
    } sink;
    const HandlerGuard guard(sink);
    EXPECT_NO_THROW(guard.run([] { throw std::runtime_error("x"); }));
}

TEST(HandlerGuard, WrappedHandlersTakeTheArgumentsTheyAskFor)
{
    RecordingSink sink;
    const HandlerGuard guard(sink);
    int got = 0;
    auto takesOne = guard.wrap([&](int value) { got = value; });
    takesOne(7);
    EXPECT_EQ(got, 7);
    // A handler without parameters, called as a signal with arguments calls it (QTimer's private tag).
    int calls = 0;
    auto takesNone = guard.wrap([&] { ++calls; });
    takesNone(1, std::string("ignored"));
    takesNone();
    EXPECT_EQ(calls, 2);
    auto throws = guard.wrap([](int) { throw std::runtime_error("from a slot"); });
    EXPECT_NO_THROW(throws(1));
    EXPECT_EQ(sink.texts, std::vector<std::string>{"from a slot"});
}

}  // namespace
