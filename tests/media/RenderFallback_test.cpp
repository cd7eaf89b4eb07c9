// SPDX-License-Identifier: GPL-2.0-or-later
// When the picture leaves the GPU path: a failure's timing against the opens, the first picture's
// watch, and no way back.
#include "media/RenderFallback.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// A failure, as the device tells it, and what the rule says at once and at the next boundary.
TEST(RenderFallback, AFailureFallsBackAtOnceOrAtTheOpensEnd)
{
    const struct {
        const char* name;
        bool gpu;
        bool inOpen;
        bool nothingToLose;
        bool now;       // falls back at once
        bool atBorder;  // falls back at the open's boundary (its end, or the next open's start)
    } cases[] = {
        {"between clips", true, false, false, true, false},
        {"during an open", true, true, false, false, true},
        {"no core made yet, during an open", true, true, true, true, false},
        {"no core made yet", true, false, true, true, false},
        {"already on the CPU", false, false, false, false, false},
        {"already on the CPU, during an open", false, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFallback rule(c.gpu);
        const auto now = rule.failed("the OpenGL context was lost", c.inOpen, c.nothingToLose);
        EXPECT_EQ(now.has_value(), c.now);
        if (now) {
            EXPECT_EQ(*now, "the OpenGL context was lost");
            rule.fellBack();
        }
        const auto atBorder = rule.atOpenBoundary();
        EXPECT_EQ(atBorder.has_value(), c.atBorder);
        if (atBorder) {
            EXPECT_EQ(*atBorder, "the OpenGL context was lost");
        }
        EXPECT_EQ(rule.watchFirstPicture(true, false), c.gpu && !c.now && !c.atBorder);
    }
}

// Two failures during one open: the first one's reason is told.
TEST(RenderFallback, TellsTheFirstReason)
{
    RenderFallback rule(true);
    EXPECT_FALSE(rule.failed("first", true, false));
    EXPECT_FALSE(rule.failed("second", true, false));
    EXPECT_EQ(rule.atOpenBoundary(), std::optional<std::string>("first"));
    // Between clips now: still the first reason.
    EXPECT_EQ(rule.failed("third", false, false), std::optional<std::string>("first"));
}

TEST(RenderFallback, WatchesTheFirstPictureOfAVideoOnTheGpuOnly)
{
    const struct {
        bool gpu;
        bool hasVideo;
        bool shown;
        bool watch;
    } cases[] = {
        {true, true, false, true},  {true, true, true, false},   {true, false, false, false},
        {false, true, false, false}, {false, false, false, false},
    };
    for (const auto& c : cases) {
        RenderFallback rule(c.gpu);
        EXPECT_EQ(rule.watchFirstPicture(c.hasVideo, c.shown), c.watch)
            << "gpu " << c.gpu << ", video " << c.hasVideo << ", shown " << c.shown;
    }
}

TEST(RenderFallback, AnOverdueFirstPictureFallsBackWhileItsClipIsOpen)
{
    const struct {
        bool gpu;
        bool open;
        bool shown;
        bool fallBack;
    } cases[] = {
        {true, true, false, true},
        {true, true, true, false},   // it came after all
        {true, false, false, false}, // the clip is over
        {false, true, false, false}, // on the CPU already
    };
    for (const auto& c : cases) {
        const RenderFallback rule(c.gpu);
        const auto why = rule.firstPictureOverdue(c.open, c.shown, 5);
        EXPECT_EQ(why.has_value(), c.fallBack) << "gpu " << c.gpu << ", open " << c.open << ", shown " << c.shown;
        if (why) {
            EXPECT_EQ(*why, "OpenGL showed no picture of the clip within 5 s");
        }
    }
}

TEST(RenderFallback, NothingBringsTheGpuBack)
{
    RenderFallback rule(true);
    ASSERT_TRUE(rule.failed("lost", false, false));
    rule.fellBack();
    EXPECT_FALSE(rule.onGpu());
    EXPECT_FALSE(rule.failed("lost again", false, false));
    EXPECT_FALSE(rule.failed("lost again", true, false));
    EXPECT_FALSE(rule.atOpenBoundary());
    EXPECT_FALSE(rule.watchFirstPicture(true, false));
}

}  // namespace
