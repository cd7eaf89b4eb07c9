// SPDX-License-Identifier: GPL-2.0-or-later
// When a show's status folder is written; see StatusSchedule.h.
#include "fleet/StatusSchedule.h"

void StatusSchedule::pictureChanged(std::int64_t nowMs)
{
    pictureChangedAt_ = nowMs;
}

bool StatusSchedule::elapsed(const std::optional<std::int64_t>& last, std::int64_t nowMs, int minutes) const
{
    return !last || nowMs < *last || nowMs - *last >= minutes * minuteMs_;
}

StatusSchedule::Due StatusSchedule::take(std::int64_t nowMs)
{
    Due due;
    if (pictureChangedAt_ && (nowMs < *pictureChangedAt_ || nowMs - *pictureChangedAt_ >= kPictureSettleMs) &&
        elapsed(pictureWritten_, nowMs, kPictureMinutes)) {
        due.picture = true;
        pictureWritten_ = nowMs;
        pictureChangedAt_.reset();
        // The status says which clip the picture shows and when it was taken.
        statusDirty_ = true;
    }
    if ((statusDirty_ && elapsed(statusWritten_, nowMs, kStatusMinutes)) ||
        (statusWritten_ && elapsed(statusWritten_, nowMs, kHeartbeatMinutes))) {
        due.status = true;
        statusWritten_ = nowMs;
        statusDirty_ = false;
    }
    if (playLogDirty_ && elapsed(playLogWritten_, nowMs, kPlayLogMinutes)) {
        due.playLog = true;
        playLogWritten_ = nowMs;
        playLogDirty_ = false;
    }
    return due;
}
