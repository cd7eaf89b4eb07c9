// SPDX-License-Identifier: GPL-2.0-or-later
// The arithmetic of a clip's progress: readings from what the library reports, with the time
// passed in. No library, no display.
#include "media/ClipProgress.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using Ms = ClipProgress::Ms;
constexpr std::optional<double> kNone;
constexpr std::optional<Ms> kNoMs;

// One thing that happens to the clip at a time on the clock.
struct Step {
    enum Kind { Start, Read, Error, Reset, Pictures } kind;
    Ms at = 0;
    ClipSample sample;
    PictureState picture = {};
};

Step start(Ms at, std::optional<double> seconds)
{
    return {Step::Start, at, {seconds, false, kNone}};
}
Step running(Ms at, std::optional<double> seconds, std::optional<double> duration)
{
    return {Step::Read, at, {seconds, false, duration}};
}
Step endOfFile(Ms at, std::optional<double> seconds, std::optional<double> duration)
{
    return {Step::Read, at, {seconds, true, duration}};
}
// The clip has video at this rate (none: no video).
Step pictures(std::optional<double> fps, bool video = true)
{
    return {Step::Pictures, video ? 1 : 0, {fps, false, kNone}};
}
// The end of file, with the last picture still due in `dueIn` ms or up since `shownAt`.
Step endOfFileShowing(Ms at, double seconds, std::optional<Ms> dueIn, std::optional<Ms> shownAt)
{
    return {Step::Read, at, {seconds, true, seconds}, {dueIn, shownAt}};
}
Step error()
{
    return {Step::Error, 0, {}};
}
Step reset()
{
    return {Step::Reset, 0, {}};
}

// Each row: what happens, in order, then the reading the last read gives (held or not) and,
// when it is held only by time, the time at which the same sample will read as ended.
struct ProgressCase {
    const char* name;
    std::vector<Step> steps;
    Progress reading;
    std::optional<Ms> endDue;
};

class ClipProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ClipProgressTest, Reads)
{
    const ProgressCase& c = GetParam();
    ClipProgress clip;
    Progress reading{-1, -1};
    for (const Step& step : c.steps) {
        switch (step.kind) {
            case Step::Start: clip.start(step.sample.seconds, step.at); break;
            case Step::Read: reading = clip.read(step.sample, step.at, step.picture); break;
            case Step::Pictures: clip.setPictures(step.at != 0, step.sample.seconds); break;
            case Step::Error: clip.endByError(); break;
            case Step::Reset: clip.reset(); break;
        }
    }
    EXPECT_EQ(reading.position, c.reading.position);
    EXPECT_EQ(reading.length, c.reading.length);
    EXPECT_EQ(reading.held, c.reading.held);
    EXPECT_EQ(reading.ended(), !c.reading.held);
    EXPECT_EQ(clip.endDue(), c.endDue);
    // A clip held at its end reads as ended exactly from the moment given, not a millisecond
    // before (a picture still due is due again at each reading: that one is timed by the screen).
    const Step& last = c.steps.back();
    if (c.endDue && last.kind == Step::Read && !last.picture.dueIn) {
        ClipProgress again = clip;
        EXPECT_FALSE(again.read(last.sample, *c.endDue - 1, last.picture).ended());
        EXPECT_TRUE(again.read(last.sample, *c.endDue, last.picture).ended());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClipProgressTest,
    ::testing::Values(
        ProgressCase{"RunningIsTheTimeAndTheDuration", {running(100, 0.5, 3.0)}, {500, 3000, true}, {}},
        ProgressCase{"BeforeTheFirstPictureItIsAtTheStart", {running(0, kNone, 3.0)}, {0, 3000, true}, {}},
        ProgressCase{"UnknownDurationIsTheUnknownLength", {running(0, 0.5, kNone)}, {500, kUnknownLength, true}, {}},
        // MPEG-PS: the duration is estimated from time stamps and can fall short of the time.
        ProgressCase{
            "PositionStopsAtAShortEstimateUntilTheEnd", {running(0, 2.99, 2.96)}, {2960, 2960, true}, {}},
        // Held open at its end, libmpv stops one frame short (2.96 of 3 s at 25 fps): the last
        // picture holds until its time is up.
        ProgressCase{"KeptOpenOneFrameShortHoldsTheLastFrame",
                     {running(0, 2.90, 3.0), endOfFile(60, 2.96, 3.0)},
                     {2960, 3000, true},
                     Ms{91}},
        ProgressCase{"KeptOpenOneFrameShortEndsWhenItsTimeIsUp",
                     {running(0, 2.90, 3.0), endOfFile(60, 2.96, 3.0), endOfFile(91, 2.96, 3.0)},
                     {3000, 3000},
                     {}},
        // One picture lasting 4 s: the end of file comes just after it shows.
        ProgressCase{"StillPictureIsHeldForTheDuration",
                     {start(0, 0.0), endOfFile(40, 0.0, 4.0)},
                     {40, 4000, true},
                     Ms{3991}},
        ProgressCase{"StillPictureWithoutATimeCountsFromTheStart",
                     {start(1000, kNone), endOfFile(1040, kNone, 4.0)},
                     {40, 4000, true},
                     Ms{4991}},
        // A copy cut short of its duration holds its last picture for the rest of it.
        ProgressCase{"TruncatedFileHoldsForItsDuration",
                     {running(0, 1.0, 10.0), endOfFile(100, 1.0, 10.0)},
                     {1100, 10000, true},
                     Ms{8991}},
        // Never read running and never started: nothing to hold from.
        ProgressCase{"EndOfFileAtOnceEndsAtOnce", {endOfFile(500, 1.2, 1.2)}, {1200, 1200}, {}},
        ProgressCase{"UnknownDurationEndsAtItsPosition",
                     {running(0, 1.0, kNone), endOfFile(500, 1.5, kNone)},
                     {1500, 1500},
                     {}},
        ProgressCase{"EndOfFileWithoutATimeEndsAtTheLastOne",
                     {running(0, 0.8, kNone), endOfFile(400, kNone, kNone)},
                     {800, 800},
                     {}},
        // A read or decode error while playing ends the clip for good.
        ProgressCase{"ErrorEndsAtTheLength",
                     {running(0, 0.5, 3.0), error(), running(100, 0.6, 3.0)},
                     {3000, 3000},
                     {}},
        ProgressCase{"ErrorWithUnknownLengthEndsAtThePosition",
                     {running(0, 0.5, kNone), error(), running(100, 0.6, kNone)},
                     {500, 500},
                     {}},
        ProgressCase{"ErrorCancelsTheHeldEnd",
                     {start(0, 0.0), endOfFile(40, 0.0, 4.0), error(), endOfFile(50, 0.0, 4.0)},
                     {4000, 4000},
                     {}},
        // The next clip starts from nothing: no error, no running position of the last one.
        ProgressCase{"ResetForgetsTheLastClip",
                     {running(0, 5.0, 6.0), error(), reset(), endOfFile(100, kNone, 2.0)},
                     {2000, 2000},
                     {}},
        // Nonsense from a damaged file neither wraps around nor keeps the clip forever.
        ProgressCase{"HugeNegativeDurationEndsAtOnce", {running(0, 0.0, -1e12)}, {INT32_MIN, INT32_MIN}, {}},
        ProgressCase{"NegativeDurationEndsAtOnce", {running(0, 0.2, -0.5)}, {-500, -500}, {}},
        ProgressCase{"HugeNegativeDurationEndsAtItsEndOfFile", {running(0, 0.0, -1e12), endOfFile(10, 0.0, -1e12)}, {0, 0}, {}},
        // The end by the player's clock waits for the last picture's time on screen: 40 ms at 25 fps.
        ProgressCase{"LastPictureStillDueHoldsForItAndItsTime",
                     {pictures(25.0), endOfFileShowing(500, 1.2, Ms{15}, Ms{400})},
                     {1200, 1200, true},
                     Ms{555}},
        ProgressCase{"LastPictureJustUpHoldsForTheRestOfItsTime",
                     {pictures(25.0), endOfFileShowing(500, 1.2, kNoMs, Ms{490})},
                     {1200, 1200, true},
                     Ms{530}},
        ProgressCase{"LastPictureUpLongEnoughEnds", {pictures(25.0), endOfFileShowing(500, 1.2, kNoMs, Ms{460})}, {1200, 1200}, {}},
        ProgressCase{"NoPictureYetEndsAtOnce", {pictures(25.0), endOfFileShowing(500, 1.2, kNoMs, kNoMs)}, {1200, 1200}, {}},
        ProgressCase{"SoundOnlyWaitsForNoPicture", {pictures(25.0, false), endOfFileShowing(500, 1.2, kNoMs, Ms{499})}, {1200, 1200}, {}},
        // No rate, or nonsense (a still picture says 90000): one picture counts 40 ms.
        ProgressCase{"UnknownRateCountsFortyMilliseconds",
                     {pictures(kNone), endOfFileShowing(500, 1.2, kNoMs, Ms{500})},
                     {1200, 1200, true},
                     Ms{540}},
        ProgressCase{"StillPictureRateCountsFortyMilliseconds",
                     {pictures(90000.0), endOfFileShowing(500, 1.2, kNoMs, Ms{500})},
                     {1200, 1200, true},
                     Ms{540}},
        ProgressCase{"ARateOfFiftyCountsTwenty",
                     {pictures(50.0), endOfFileShowing(500, 1.2, kNoMs, Ms{500})},
                     {1200, 1200, true},
                     Ms{520}},
        // A picture due far ahead (a clock gone wrong) holds the end a second at most.
        ProgressCase{"ALatePictureHoldsASecondAtMost",
                     {pictures(25.0), endOfFileShowing(500, 1.2, Ms{60'000}, kNoMs)},
                     {1200, 1200, true},
                     Ms{1500}},
        ProgressCase{"AnErrorEndsWithoutWaitingForThePicture",
                     {pictures(25.0), running(0, 1.0, 1.2), error(), endOfFileShowing(500, 1.2, Ms{15}, Ms{490})},
                     {1200, 1200},
                     {}},
        ProgressCase{"NotANumberTimeIsZero", {running(0, std::nan(""), 3.0)}, {0, 3000, true}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
