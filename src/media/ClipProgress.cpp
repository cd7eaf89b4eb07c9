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

Progress ClipProgress::read(const ClipSample& sample, Ms now)
{
    endDue_.reset();
    if (endedByError_) return last_;

    const std::optional<std::int32_t> time =
        sample.seconds ? std::optional<std::int32_t>(toMilliseconds(*sample.seconds)) : std::nullopt;
    const std::optional<std::int32_t> duration =
        sample.durationSeconds ? std::optional<std::int32_t>(toMilliseconds(*sample.durationSeconds)) : std::nullopt;

    Progress result;
    if (!sample.endOfFile) {
        if (time) {
            runningPosition_ = *time;
            runningAt_ = now;
            running_ = true;
        }
        result.length = duration.value_or(kUnknownLength);
        result.position = std::min(runningPosition_, clamp32(std::int64_t{result.length} - kEndMargin));
    } else {
        const std::int32_t end = std::max(duration.value_or(0), time.value_or(runningPosition_));
        result = {end, end};
        if (running_) {
            const std::int64_t held = std::int64_t{runningPosition_} + (now - runningAt_);
            const std::int64_t lastRunning = std::int64_t{end} - kEndMargin;
            if (held <= lastRunning) {
                result.position = static_cast<std::int32_t>(held);
                endDue_ = runningAt_ + (lastRunning + 1 - runningPosition_);
            }
        }
    }
    last_ = result;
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
