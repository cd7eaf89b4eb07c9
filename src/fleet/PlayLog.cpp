// SPDX-License-Identifier: GPL-2.0-or-later
// Proof of play; see PlayLog.h.
#include "fleet/PlayLog.h"

#include <utility>

void PlayLog::started(const std::string& clip, std::int64_t nowMs)
{
    ended(nowMs);
    onScreen_ = PlayEntry{clip, nowMs, 0};
}

bool PlayLog::ended(std::int64_t nowMs)
{
    if (!onScreen_) return false;
    // A clock set back meanwhile: the clip showed for an unknown time, not a negative one.
    onScreen_->shownMs = nowMs > onScreen_->startMs ? nowMs - onScreen_->startMs : 0;
    batch_.push_back(std::move(*onScreen_));
    onScreen_.reset();
    return true;
}

std::vector<PlayEntry> PlayLog::takeBatch()
{
    return std::exchange(batch_, {});
}

bool PlayLog::rotateBefore(std::uint64_t currentBytes, std::uint64_t addingBytes, std::uint64_t limit)
{
    return currentBytes > 0 && currentBytes + addingBytes > limit;
}
