// SPDX-License-Identifier: GPL-2.0-or-later
// How far a clip has got: the arithmetic behind one reading.
#include "media/ClipProgress.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

std::int32_t clamp32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, kMin, kMax));
}

}  // namespace

std::int32_t toMilliseconds(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    if (!(ms > kMin)) return ms < 0 ? kMin : 0;  // also NaN
    if (ms >= kMax) return kMax;
    return static_cast<std::int32_t>(ms);
}

void ClipProgress::start(std::optional<double> seconds, Ms now)
{
    if (running_) return;
    running_ = true;
    runningPosition_ = seconds ? toMilliseconds(*seconds) : 0;
    runningAt_ = now;
}

void ClipProgress::setPictures(bool hasVideo, std::optional<double> fps)
{
    picturePeriod_ = 0;
    if (hasVideo) picturePeriod_ = (fps && *fps >= 4 && *fps <= 200) ? static_cast<Ms>(1000.0 / *fps + 0.5) : 40;
}

Progress ClipProgress::read(const ClipSample& sample, Ms now, const PictureState& picture)
{
    endDue_.reset();
    if (endedByError_) return last_;

    // Plain numbers beside flags rather than optionals of the converted values: GCC 12 cannot
    // follow an optional built in a conditional and warns of a read before it is set.
    const bool timeKnown = sample.seconds.has_value();
    const std::int32_t time = timeKnown ? toMilliseconds(*sample.seconds) : 0;
    const bool durationKnown = sample.durationSeconds.has_value();
    const std::int32_t duration = durationKnown ? toMilliseconds(*sample.durationSeconds) : 0;

    Progress result;
    if (!sample.endOfFile) {
        if (timeKnown) {
            runningPosition_ = time;
            runningAt_ = now;
            running_ = true;
        }
        result.length = durationKnown ? duration : kUnknownLength;
        result.position = std::min(runningPosition_, result.length);
        // A negative duration is nonsense from a damaged file: no end of file need be awaited.
        result.held = result.length >= 0;
    } else {
        const std::int32_t end = std::max(duration, timeKnown ? time : runningPosition_);
        result = {end, end};
        if (running_) {
            // The clock goes on from the last running position; the clip ends once fewer than
            // kEndMargin milliseconds of it remain.
            const Ms endsAt = runningAt_ + (std::int64_t{end} - kEndMargin + 1 - runningPosition_);
            if (now < endsAt) {
                result.position = clamp32(std::int64_t{runningPosition_} + (now - runningAt_));
                result.held = true;
                endDue_ = endsAt;
            }
        }
    }
    last_ = result;
    if (result.held) return result;

    // The end has come by the player's clock: the last picture still gets its time on screen.
    Ms wait = 0;
    if (picture.dueIn)
        wait = *picture.dueIn + picturePeriod_;
    else if (picture.shownAt)
        wait = picturePeriod_ - (now - *picture.shownAt);
    if (wait > 0) {
        result.held = true;
        endDue_ = now + std::min(wait, kPictureHoldCap);
    }
    return result;
}

void ClipProgress::endByError()
{
    if (endedByError_) return;
    endedByError_ = true;
    const std::int32_t end = last_.lengthKnown() ? last_.length : last_.position;
    last_ = {end, end};
    endDue_.reset();
}
