// SPDX-License-Identifier: GPL-2.0-or-later
// The show's cycle rules: the index wrap, the retry after a round of failed opens, the stall.
#include "ShowCycle.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

namespace {

struct WrapCase {
    std::int32_t index;
    std::size_t count;
    std::int32_t wrapped;
    std::int32_t next;
};

TEST(ShowCycle, WrapsPastTheEndToTheFirst)
{
    const WrapCase cases[] = {
        {0, 3, 0, 1}, {1, 3, 1, 2}, {2, 3, 2, 0}, {3, 3, 0, 0}, {7, 3, 0, 0}, {0, 1, 0, 0}, {INT32_MAX - 1, 1, 0, 0},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " of " << c.count);
        EXPECT_EQ(ShowCycle::wrap(c.index, c.count), c.wrapped);
        EXPECT_EQ(ShowCycle::next(c.index, c.count), c.next);
    }
}

// Each row: entries in the show, then opens that begin and fail (F) or succeed (S), then how
// many ticks are spent waiting before the next entry is due.
struct RetryCase {
    const char* name;
    std::size_t entries;
    const char* opens;
    int waitingTicks;
};

class ShowCycleRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ShowCycleRetry, WaitsOnlyAfterAWholeRoundFailed)
{
    const RetryCase& c = GetParam();
    ShowCycle cycle;
    for (const char* o = c.opens; *o; ++o) {
        cycle.openBegins(c.entries);
        if (*o == 'S') cycle.openSucceeded();
    }
    EXPECT_EQ(cycle.retryWaiting(), c.waitingTicks > 0);
    int spent = 0;
    while (cycle.spendRetryTick()) ++spent;
    EXPECT_EQ(spent, c.waitingTicks);
    EXPECT_FALSE(cycle.retryWaiting());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShowCycleRetry,
    ::testing::Values(RetryCase{"NothingFailed", 3, "SSS", 0}, RetryCase{"FewerFailuresThanEntries", 3, "FF", 0},
                      RetryCase{"AWholeRoundFailed", 3, "FFF", ShowCycle::kRetryTicks},
                      RetryCase{"OneEntryFailingOnce", 1, "F", ShowCycle::kRetryTicks},
                      RetryCase{"ASuccessStartsTheCountAgain", 3, "FFSFF", 0},
                      RetryCase{"ASuccessEndsTheWait", 2, "FFS", 0},
                      // Counted as failed from the start: an open that throws never says so.
                      RetryCase{"AnOpenUnderWayCountsAsFailed", 2, "SF", 0},
                      RetryCase{"MoreThanARoundWaitsTheSame", 2, "FFFF", ShowCycle::kRetryTicks}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row: the readings of a playing clip, one a tick, and the tick (1-based) at which it
// counts as stalled; 0 for never.
struct StallCase {
    const char* name;
    std::vector<Progress> readings;
    int stalledAt;
};

std::vector<Progress> repeat(Progress reading, int times)
{
    return std::vector<Progress>(static_cast<std::size_t>(times), reading);
}

std::vector<Progress> moving(int times)
{
    std::vector<Progress> readings;
    for (int i = 0; i < times; ++i) readings.push_back({i * 100, 600'000});
    return readings;
}

class ShowCycleStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(ShowCycleStall, StallsOnlyWhenNothingCanExplainTheStillness)
{
    const StallCase& c = GetParam();
    ShowCycle cycle;
    cycle.clipStarted();
    int stalledAt = 0;
    for (std::size_t i = 0; i < c.readings.size() && stalledAt == 0; ++i)
        if (cycle.stalledAfterTick(c.readings[i])) stalledAt = static_cast<int>(i) + 1;
    EXPECT_EQ(stalledAt, c.stalledAt);
}

constexpr int kGrace = ShowCycle::kStallTicks;
constexpr int kTick = ShowCycle::kTickMs;

INSTANTIATE_TEST_SUITE_P(
    Table, ShowCycleStall,
    ::testing::Values(
        StallCase{"MovingNeverStalls", moving(500), 0},
        // The first reading only sets the mark; then kStallTicks still ticks.
        StallCase{"UnknownLengthStallsAfterTheGrace", repeat({500, kUnknownLength}, 2 * kGrace), kGrace + 1},
        // Still at the very end: nothing left to hold, the grace alone.
        StallCase{"StillAtTheEndStallsAfterTheGrace", repeat({1000, 1000}, 2 * kGrace), kGrace + 1},
        // A still picture with 3 s of clip left holds for those 3 s plus the grace.
        StallCase{"StillPictureHoldsForTheRestOfTheClip", repeat({2000, 5000}, 3 * kGrace),
                  kGrace + 3000 / kTick + 1},
        StallCase{"NotYetAtTheBound", repeat({2000, 5000}, kGrace + 3000 / kTick), 0},
        // A length that wrapped or is nonsense gives no bound below the grace.
        StallCase{"NegativeLengthStallsAfterTheGrace", repeat({0, INT32_MIN}, 2 * kGrace), kGrace + 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowCycle, ANewClipStartsTheStallWatchAfresh)
{
    ShowCycle cycle;
    cycle.clipStarted();
    for (int i = 0; i < kGrace; ++i) EXPECT_FALSE(cycle.stalledAfterTick({500, kUnknownLength}));
    cycle.clipStarted();
    for (int i = 0; i < kGrace; ++i) EXPECT_FALSE(cycle.stalledAfterTick({500, kUnknownLength}));
    EXPECT_TRUE(cycle.stalledAfterTick({500, kUnknownLength}));
}

}  // namespace
