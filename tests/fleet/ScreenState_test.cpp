// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/ScreenState.h"

#include <gtest/gtest.h>

TEST(ScreenState, PlayingFailingOrSilent)
{
    constexpr std::int64_t kSilent = 60'000;
    struct Case {
        std::int64_t written, now;
        std::size_t failures;
        bool onScreen;
        ScreenState state;
    };
    // What counts is now minus written: 61000 - 1000 is exactly 60000 and still fresh, 61001 -
    // 1000 is silent. A clock running ahead gives -8000, which must stay negative and not wrap
    // into a huge age.
    const Case cases[] = {
        {1000, 1000, 0, true, ScreenState::Playing},
        {1000, 1000 + kSilent, 0, true, ScreenState::Playing},  // at the threshold still fresh
        {1000, 1001 + kSilent, 0, true, ScreenState::Silent},
        {1000, 2000, 2, true, ScreenState::Failing},
        {1000, 2000, 0, false, ScreenState::Failing},  // nothing on screen
        {1000, 1001 + kSilent, 3, true, ScreenState::Silent},  // silence wins: its failures are old news
        {9000, 1000, 0, true, ScreenState::Playing},  // the screen's clock runs ahead
    };
    for (const Case& c : cases)
        EXPECT_EQ(screenState(c.written, c.now, kSilent, c.failures, c.onScreen), c.state)
            << c.written << " " << c.now << " " << c.failures;
}

TEST(ScreenState, DurationsAsPeopleWriteThem)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // A bare number means seconds. An empty optional means refused: zero, a sign, a space, a
    // fraction or a longer unit. 367d would fit in 64 bits (31'708'800'000 ms), so its refusal
    // shows an upper limit apart from overflow, which the twenty-digit number tests.
    const Case cases[] = {
        {"90", 90'000},   {"90s", 90'000},   {"30m", 1'800'000}, {"2h", 7'200'000}, {"1d", 86'400'000},
        {"", {}},         {"m", {}},         {"0", {}},          {"-5m", {}},       {"5 m", {}},
        {"5min", {}},     {"1.5h", {}},      {"367d", {}},       {"99999999999999999999", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDurationMs(c.text), c.ms) << c.text;
}
