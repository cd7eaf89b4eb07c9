// SPDX-License-Identifier: GPL-2.0-or-later
// When the show takes the focus back: only when it lies below another window, a few times a period.
#include "FocusTakeBackRule.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Look {
    long long atMs;
    bool covered;
    bool takesBack;
};

struct FocusCase {
    const char* name;
    std::vector<Look> looks;
};

class FocusTakeBackRuleTest : public ::testing::TestWithParam<FocusCase> {};

TEST_P(FocusTakeBackRuleTest, DecidesEachLook)
{
    FocusTakeBackRule rule(3, 60'000);
    for (const Look& look : GetParam().looks)
        EXPECT_EQ(rule.takeBack(look.covered, look.atMs), look.takesBack) << "at " << look.atMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusTakeBackRuleTest,
    ::testing::Values(
        // Another window has the focus but the show is still on top: nothing to take back.
        FocusCase{"NotCoveredNeverTakesBack", {{0, false, false}, {200, false, false}, {400, false, false}}},
        // Put below a panel once: taken back once.
        FocusCase{"CoveredOnceTakesBack", {{0, true, true}, {1'000, false, false}}},
        // A program that keeps taking the focus: three tries, then it wins for the rest of the minute.
        FocusCase{"ThreeTriesAMinute",
                  {{0, true, true}, {200, true, true}, {400, true, true}, {600, true, false}, {30'000, true, false},
                   {59'999, true, false}}},
        // A minute after the first try, one more try is allowed, and so on.
        FocusCase{"TriesComeBackAsTheyAge",
                  {{0, true, true}, {10'000, true, true}, {20'000, true, true}, {59'999, true, false},
                   {60'000, true, true}, {60'001, true, false}, {70'000, true, true}}},
        // Looks without cover spend no try.
        FocusCase{"UncoveredLooksCostNothing",
                  {{0, false, false}, {1, false, false}, {2, true, true}, {3, false, false}, {4, true, true},
                   {5, true, true}, {6, true, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The looks while another program keeps the focus: one tick in kLookEveryTicks, counted afresh
// from each change of the focus.
TEST(FocusTakeBackRuleCadence, LooksEveryTenthTickSinceTheFocusChanged)
{
    FocusTakeBackRule rule;
    std::string looks;
    for (int tick = 1; tick <= 25; ++tick) looks += rule.lookOnTick() ? 'L' : '.';
    EXPECT_EQ(looks, ".........L.........L.....");
    rule.focusChanged();
    looks.clear();
    for (int tick = 1; tick <= 10; ++tick) looks += rule.lookOnTick() ? 'L' : '.';
    EXPECT_EQ(looks, ".........L");
}

}  // namespace
