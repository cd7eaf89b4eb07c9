// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/PlayLog.h"

#include <gtest/gtest.h>

TEST(PlayLog, EachClipWithTheTimeItShowed)
{
    PlayLog log;
    EXPECT_FALSE(log.ended(0));  // nothing on screen yet
    log.started("a.avi", 1000);
    log.started("b.avi", 3500);
    log.started("b.avi", 5000);  // one clip looping is one entry a round
    EXPECT_TRUE(log.ended(5400));  // an open failed after it
    EXPECT_FALSE(log.ended(6000));
    log.started("c.avi", 9000);
    EXPECT_TRUE(log.hasBatch());
    EXPECT_EQ(log.takeBatch(), (std::vector<PlayEntry>{{"a.avi", 1000, 2500}, {"b.avi", 3500, 1500}, {"b.avi", 5000, 400}}));
    EXPECT_FALSE(log.hasBatch());
    log.started("d.avi", 8000);  // the clock was set back
    EXPECT_EQ(log.takeBatch(), (std::vector<PlayEntry>{{"c.avi", 9000, 0}}));
}

TEST(PlayLog, RotatesBeforeTheLimitWouldBePassed)
{
    struct Case {
        std::uint64_t current, adding, limit;
        bool rotate;
    };
    const Case cases[] = {
        {0, 10, 100, false},    // an empty log takes any batch
        {0, 500, 100, false},   // even one larger than the limit, whole
        {90, 10, 100, false},   // exactly at the limit
        {91, 10, 100, true},
        {100, 1, 100, true},
        {50, 0, 100, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlayLog::rotateBefore(c.current, c.adding, c.limit), c.rotate) << c.current << "+" << c.adding;
    EXPECT_FALSE(PlayLog::rotateBefore(PlayLog::kRotateBytes - 100, 100));
    EXPECT_TRUE(PlayLog::rotateBefore(PlayLog::kRotateBytes - 100, 101));
}
