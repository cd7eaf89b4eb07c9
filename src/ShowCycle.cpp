// SPDX-License-Identifier: GPL-2.0-or-later
// The rules of the show's cycle.
#include "ShowCycle.h"

std::int32_t ShowCycle::wrap(std::int32_t index, std::size_t count)
{
    // Compared as signed values, so -1 passes through unchanged and next() turns it into 0.
    return index >= static_cast<std::int64_t>(count) ? 0 : index;
}

void ShowCycle::openBegins(std::size_t entries)
{
    ++failedOpens_;
    // The count keeps growing past a full round, so each later open sets the wait again; a success
    // clears both.
    if (failedOpens_ >= static_cast<std::int64_t>(entries)) retryWaitTicks_ = kRetryTicks;
}

void ShowCycle::openSucceeded()
{
    failedOpens_ = 0;
    retryWaitTicks_ = 0;
}

bool ShowCycle::spendRetryTick()
{
    if (retryWaitTicks_ <= 0) return false;
    --retryWaitTicks_;
    return true;
}

void ShowCycle::clipStarted()
{
    lastPosition_ = -1;
    stillTicks_ = 0;
}

bool ShowCycle::stalledAfterTick(const Progress& reading)
{
    stillTicks_ = (reading.position == lastPosition_) ? stillTicks_ + 1 : 0;
    lastPosition_ = reading.position;
    const std::int64_t stillMs = std::int64_t{stillTicks_} * kTickMs;
    const std::int64_t graceMs = std::int64_t{kStallTicks} * kTickMs;
    if (stillMs < graceMs) return false;
    if (!reading.lengthKnown()) return true;
    // At 10 s of a 30 s clip, 20 s remain, so it has stalled after 30 s without movement.
    return stillMs >= std::int64_t{reading.length} - reading.position + graceMs;
}
