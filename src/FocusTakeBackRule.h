// SPDX-License-Identifier: GPL-2.0-or-later
// When the show takes the keyboard focus back from another program's window.
#pragma once

#include <cstdint>
#include <deque>

// Some window managers (xfwm4) keep a full-screen window above their panels only while it has
// the focus, and put it below them once another program's window takes it. The show then takes
// the focus back, but only when it really lies below another window, and at most `tries` times
// within `period`: a program that keeps taking the focus (or another show doing the same) wins
// after that instead of starting an endless exchange, and the show stays as it is, on top where
// the window manager keeps it there.
// When to look: a moment after the focus left (the window manager restacks after the focus
// change), then every few ticks while another program keeps it.
class FocusTakeBackRule {
public:
    using Ms = std::int64_t;
    static constexpr int kTries = 3;
    static constexpr Ms kPeriodMs = 60'000;
    static constexpr int kFirstLookMs = 150;
    static constexpr int kLookEveryTicks = 10;  // once a second at the show's 100 ms tick

    explicit FocusTakeBackRule(int tries = kTries, Ms periodMs = kPeriodMs) : tries_(tries), periodMs_(periodMs) {}

    // The show does not have the focus at `nowMs`; `covered`: another window lies over it. True
    // when the show should take the focus back now (counted as one try).
    bool takeBack(bool covered, Ms nowMs);

    // The show gained or lost the focus: the ticks' looks count from here (the first look is
    // kFirstLookMs after the loss, the caller's timer).
    void focusChanged() { ticksWithoutFocus_ = 0; }
    // A tick while another program has the focus: true when the show looks whether it was put below.
    bool lookOnTick() { return ++ticksWithoutFocus_ % kLookEveryTicks == 0; }

private:
    int ticksWithoutFocus_ = 0;
    int tries_;
    Ms periodMs_;
    std::deque<Ms> taken_;  // times of the tries within the last period
};
