// SPDX-License-Identifier: GPL-2.0-or-later
// The rules of the show's cycle, counted in ticks of its ticker: which entry comes next, when a
// run of failed opens slows the retries down, and when a clip whose position stands still has
// stalled. No toolkit, no clock: the caller reports what happened.
#pragma once

#include "media/ClipProgress.h"

#include <cstddef>
#include <cstdint>

class ShowCycle {
public:
    static constexpr int kTickMs = 100;
    // A clip whose position has not moved for this long may have stalled; see stalled().
    static constexpr int kStallTicks = 10'000 / kTickMs;
    // Once every entry has failed to open in a row, wait this long between attempts.
    static constexpr int kRetryTicks = 5'000 / kTickMs;

    // The entry to play for this index in a list of `count` entries: past the end is the first.
    static std::int32_t wrap(std::int32_t index, std::size_t count);
    // The entry after this one, wrapping to the first.
    static std::int32_t next(std::int32_t index, std::size_t count) { return wrap(index + 1, count); }

    // An open of one of `entries` begins. It counts as failed until openSucceeded(): a failing
    // open may throw past the caller. Once a whole round of entries has failed in a row, the
    // show waits kRetryTicks before each further attempt.
    void openBegins(std::size_t entries);
    void openSucceeded();
    // Whether the show waits before it tries the next entry.
    bool retryWaiting() const { return retryWaitTicks_ > 0; }
    // A tick with no clip open: true when it is spent waiting, false when the next entry is due.
    bool spendRetryTick();

    // A clip has started to play: its position is watched from here.
    void clipStarted();
    // One tick's reading of a clip that has not ended: whether it has stalled. A position that
    // does not move is no stall by itself: a still picture in a slide show holds it for as long
    // as the picture is shown. But no picture can hold longer than the rest of the clip, so the
    // clip has stalled once its position has stood still for that long and kStallTicks more.
    // Without a known length there is no such bound: kStallTicks decide alone.
    bool stalledAfterTick(const Progress& reading);

private:
    int failedOpens_ = 0;
    int retryWaitTicks_ = 0;
    std::int32_t lastPosition_ = -1;
    int stillTicks_ = 0;
};
