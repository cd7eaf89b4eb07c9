// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/StatusSchedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Drives StatusSchedule with times passed in as numbers, so nothing here sleeps or reads a clock.
// Events are reported first, then take(t) answers which of the status, picture and play log are
// due at t. The tests use hand-written steps, a long run that counts writes, and a minute of
// another length.
constexpr std::int64_t kMinute = 60'000;

using Due = StatusSchedule::Due;

struct Step {
    std::int64_t atMs;
    std::function<void(StatusSchedule&, std::int64_t)> event;  // before the look at atMs
    Due due;
};

void statusChange(StatusSchedule& s, std::int64_t)
{
    s.statusChanged();
}
void newClip(StatusSchedule& s, std::int64_t t)
{
    s.statusChanged();
    s.pictureChanged(t);
    s.playLogAdded();
}
void logLine(StatusSchedule& s, std::int64_t)
{
    s.playLogAdded();
}
void nothing(StatusSchedule&, std::int64_t) {}

}  // namespace

TEST(StatusSchedule, WritesOnlyChangesAndAtMostAsOftenAsAllowed)
{
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // Read from the class so the steps at settle - 1 and settle follow its value; the picture case
    // stays in time order only while it is at most a minute.
    const std::int64_t settle = StatusSchedule::kPictureSettleMs;
    // In the picture case the clip at kMinute has settled by kMinute + settle, yet its picture
    // waits until 5 * kMinute + settle, five minutes after the last one. The status is due there
    // too without a new event, its last write being at kMinute.
    const std::vector<Case> cases = {
        {"nothing changed: nothing written", {{0, nothing, {}}, {kMinute, nothing, {}}}},
        {"first change written at once", {{0, statusChange, {true, false, false}}}},
        {"second change waits for the minute",
         {{0, statusChange, {true, false, false}},
          {1000, statusChange, {}},
          {kMinute - 1, nothing, {}},
          {kMinute, nothing, {true, false, false}},
          {kMinute + 1, nothing, {}}}},
        {"a quiet screen still writes every ten minutes",
         {{0, statusChange, {true, false, false}},
          {9 * kMinute, nothing, {}},
          {10 * kMinute, nothing, {true, false, false}},
          {20 * kMinute, nothing, {true, false, false}}}},
        {"picture once the clip is drawn, then every five minutes",
         {{0, newClip, {true, false, true}},
          {settle - 1, nothing, {}},
          {settle, nothing, {false, true, false}},
          {kMinute, newClip, {true, false, true}},
          {kMinute + settle, nothing, {}},
          {5 * kMinute + settle - 1, nothing, {false, false, false}},
          {5 * kMinute + settle, nothing, {true, true, false}},
          {6 * kMinute, nothing, {}}}},
        {"play log in batches a minute apart",
         {{0, logLine, {false, false, true}},
          {500, logLine, {}},
          {30'000, logLine, {}},
          {kMinute, nothing, {false, false, true}},
          {2 * kMinute, nothing, {}}}},
        {"a clock set back counts as the time having passed",
         {{10 * kMinute, statusChange, {true, false, false}}, {kMinute, statusChange, {true, false, false}}}},
    };
    for (const Case& c : cases) {
        StatusSchedule schedule;
        for (const Step& step : c.steps) {
            step.event(schedule, step.atMs);
            // Called once a step and kept, because take also counts what it returns as written: a
            // millisecond after a due status the table expects none.
            const Due due = schedule.take(step.atMs);
            EXPECT_EQ(due.status, step.due.status) << c.name << " at " << step.atMs;
            EXPECT_EQ(due.picture, step.due.picture) << c.name << " at " << step.atMs;
            EXPECT_EQ(due.playLog, step.due.playLog) << c.name << " at " << step.atMs;
        }
    }
}

// A show of half-second clips for ten minutes, looked at every 100 ms: the status and the play
// log are written at most eleven times, the picture at most three.
TEST(StatusSchedule, TenMinutesOfShortClips)
{
    StatusSchedule schedule;
    int status = 0, picture = 0, playLog = 0;
    for (std::int64_t t = 0; t <= 10 * kMinute; t += 100) {
        if (t % 500 == 0) newClip(schedule, t);
        const Due due = schedule.take(t);
        status += due.status;
        picture += due.picture;
        playLog += due.playLog;
    }
    // One write at 0 and one at each of the ten minute marks, the last at t = 600000, which the
    // loop includes.
    EXPECT_EQ(status, 11);
    EXPECT_EQ(playLog, 11);
    EXPECT_GE(picture, 2);
    EXPECT_LE(picture, 3);
}

TEST(StatusSchedule, ShorterMinuteScalesEveryPeriod)
{
    StatusSchedule schedule(1000);
    schedule.statusChanged();
    EXPECT_TRUE(schedule.take(0).status);
    schedule.statusChanged();
    // Too early by 1 ms, but the change is not lost: the next take reports it without a new event.
    EXPECT_FALSE(schedule.take(999).status);
    EXPECT_TRUE(schedule.take(1000).status);
    // Nothing was reported since the write at 1000, so this one is due by time alone: 1000 + 10 *
    // 1000.
    EXPECT_TRUE(schedule.take(11'000).status);  // the heartbeat: ten short minutes
}
