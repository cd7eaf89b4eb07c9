// The media device on libmpv: its core, its events and the readings of the open clip; the open
// itself is in MpvMediaDeviceOpen.cpp.
#include "media/MpvMediaDevice.h"

#include "media/MpvCore.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

ClipProgress::Ms nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MpvMediaDevice::MpvMediaDevice(std::chrono::milliseconds openTimeout)
    : openTimeout_(openTimeout), load_(MpvCore::nothingToPlayText())
{
    endTimer_.setSingleShot(true);
    endTimer_.setTimerType(Qt::PreciseTimer);
    connect(&endTimer_, &QTimer::timeout, this, &MpvMediaDevice::checkEnd);
}

MpvMediaDevice::~MpvMediaDevice()
{
    open_ = false;
    frames_.detach();
    // No callback runs once the core is gone; work already posted to this object is dropped by
    // Qt when the object goes.
    core_.reset();
}

void MpvMediaDevice::ensureCore()
{
    if (core_) return;
    core_ = std::make_unique<MpvCore>(this, wake_, [this] { drainEvents(); }, [this] {
        // While open() waits it renders from its own loop, which counts the first frame.
        if (!load_.loading()) frames_.serviceRender(true);
    });
    frames_.attach(core_->handle(), core_->render());
}

void MpvMediaDevice::drainEvents()
{
    if (!core_) return;
    for (MpvCore::Event event = core_->nextEvent(); event.kind != MpvCore::Event::None; event = core_->nextEvent())
        handleEvent(event);
    if (std::exchange(endSeen_, false)) checkEnd();
}

void MpvMediaDevice::handleEvent(const MpvCore::Event& event)
{
    switch (event.kind) {
        case MpvCore::Event::StartedFile: load_.startedFile(event.entryId); break;
        case MpvCore::Event::FileLoaded: load_.fileLoaded(); break;
        case MpvCore::Event::PlaybackRestarted: load_.playbackRestarted(); break;
        case MpvCore::Event::EndedFile:
            // Gone while playing (a read or decode error): it counts as finished, so the show
            // moves on instead of waiting for a position that will not come.
            if (load_.endedFile(event.entryId, event.reason, event.error, event.errorText) ==
                    LoadOutcome::EndOf::PlayingClip && open_) {
                clip_.endByError();
                endSeen_ = true;
            }
            break;
        case MpvCore::Event::EndOfFileChanged:
            if (open_ && !load_.loading()) endSeen_ = true;
            break;
        default: break;
    }
}

void MpvMediaDevice::retireCore()
{
    frames_.detach();
    prepared_ = false;
    MpvCore::retire(std::move(core_));
}

void MpvMediaDevice::play()
{
    if (!open_ || !core_) return;
    core_->setPause(false);
    clip_.start(core_->readDouble("time-pos"), nowMs());
}

Progress MpvMediaDevice::readProgress()
{
    const ClipSample sample = core_->sample();
    const ClipProgress::Ms now = nowMs();
    const Progress reading = clip_.read(sample, now, frames_.pictureState());
    if (const auto due = clip_.endDue())
        endTimer_.start(static_cast<int>(std::clamp<ClipProgress::Ms>(*due - now, 0, 24 * 3600 * 1000)));
    else
        endTimer_.stop();
    return reading;
}

void MpvMediaDevice::checkEnd()
{
    if (!open_ || !core_ || load_.loading()) return;
    if (readProgress().ended()) notifyProgress();
}

Progress MpvMediaDevice::progress()
{
    if (!open_ || !core_)
        throw MediaError(MpvCore::unavailableText() + ": no clip is open");
    return readProgress();
}

std::int32_t MpvMediaDevice::position()
{
    if (!open_ || !core_) return 0;
    return readProgress().position;
}

void MpvMediaDevice::close()
{
    if (!open_) return;
    open_ = false;
    endTimer_.stop();
    // Pause rather than unload: the output keeps the last picture until the next open
    // replaces the file, which avoids a black flash between clips.
    if (core_) core_->setPause(true);
}
