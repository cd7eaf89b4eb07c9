// SPDX-License-Identifier: GPL-2.0-or-later
// The media device on libmpv: its core, its events and the readings of the open clip; the open
// itself is in MpvMediaDeviceOpen.cpp.
#include "media/mpv/MpvMediaDevice.h"

#include "media/mpv/MpvCore.h"
#include "media/mpv/MpvNames.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// How long a clip opened on the OpenGL path may go without its first picture: past this, OpenGL
// is taken to draw nothing, and the show goes on in software. Far above any first picture seen
// on a loaded machine, which comes within the open's own wait for it.
constexpr std::chrono::seconds kGlFirstFrameBound{5};
// How long the device's end waits for libmpv to let go of its core: a healthy core ends in
// tens of milliseconds; one stuck on a hung read is left to end with the process.
constexpr std::chrono::milliseconds kTeardownBound{300};

// libmpv's threads (demuxer, decoders, outputs) each take a malloc arena of their own, and glibc
// makes up to eight per core. A core retired after a stalled open leaves what its threads held in
// those arenas with the process, fragmented among what the next cores' threads hold there, so
// trimming gives back only part of it: with a stalled open every 20 clips RSS rose from 124 to
// 183 MiB in 21 stalls with the trim alone (238 MiB without it); with two arenas it stays within
// 20 MiB of a show without stalls (bench/README.md, soak). Set before the first core's threads
// start.
void limitMallocArenas()
{
    static const bool limited = mallopt(M_ARENA_MAX, 2) == 1;
    (void)limited;
}

ClipProgress::Ms nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MpvMediaDevice::MpvMediaDevice(std::chrono::milliseconds openTimeout)
    : openTimeout_(openTimeout), load_(MpvCore::nothingToPlayText())
{
    limitMallocArenas();
    endTimer_.setSingleShot(true);
    endTimer_.setTimerType(Qt::PreciseTimer);
    connect(&endTimer_, &QTimer::timeout, this, &MpvMediaDevice::checkEnd);
    firstFrameWatch_.setSingleShot(true);
    connect(&firstFrameWatch_, &QTimer::timeout, this, [this] {
        if (auto why = fallback_.firstPictureOverdue(open_, frames_->firstFrameShown(),
                                                     static_cast<int>(kGlFirstFrameBound.count())))
            fallBackToSoftware(*why);
    });

    // The picture's path, from the machine and LUMILOOP_RENDER; a forced path that cannot be had
    // is said once.
    const auto request = RenderChoice::request(std::getenv("LUMILOOP_RENDER"));
    std::string why;
    if (auto gl = MpvGlSink::make(load_, request, why)) {
        gl->setFailureListener([this](const std::string& reason) { gpuFailed(reason); });
        frames_ = std::move(gl);
        fallback_ = RenderFallback(true);
    } else {
        if (!why.empty())
            std::fprintf(stderr, "lumiloop: %s; the picture goes through the CPU\n", why.c_str());
        frames_ = std::make_unique<MpvSoftwareSink>(load_);
    }
}

void MpvMediaDevice::setDisplay(QWidget* display)
{
    display_ = display;
    frames_->setDisplay(display);
}

void MpvMediaDevice::setDisplayRect(const TRect& rect)
{
    rect_ = rect;
    frames_->setRect(rect);
}

MpvMediaDevice::~MpvMediaDevice()
{
    open_ = false;
    firstFrameWatch_.stop();
    frames_->detach();
    // No callback runs once the core is retired, and none already posted for it. The core may
    // be stuck on a read of a hung disk: the wait for it is bounded, so the show's end is not.
    MpvCore::retire(std::move(core_)).wait_for(kTeardownBound);
}

void MpvMediaDevice::ensureCore()
{
    if (core_) return;
    const auto make = [this] {
        core_ = std::make_unique<MpvCore>(
            wake_, [this] { drainEvents(); },
            [this] {
                // While open() waits it renders from its own loop, which counts the first frame.
                if (!load_.loading()) frames_->serviceRender(true);
            },
            frames_->renderApi());
    };
    if (frames_->renderApi()) {
        try {
            make();
        } catch (const MediaError& error) {
            gpuFailed(std::string("libmpv could not render with OpenGL: ") + error.what(), true);
        }
    }
    if (!core_) make();
    frames_->attach(core_->handle(), core_->render());
}

void MpvMediaDevice::gpuFailed(const std::string& why, bool nothingToLose)
{
    if (auto reason = fallback_.failed(why, inOpen_, nothingToLose)) fallBackToSoftware(*reason);
}

void MpvMediaDevice::fallBackToSoftware(const std::string& why)
{
    fallback_.fellBack();
    std::fprintf(stderr, "lumiloop: %s; the picture goes through the CPU from now on\n", why.c_str());
    firstFrameWatch_.stop();
    const QImage held = frames_->heldPicture();
    // The core's render context is OpenGL's: core and sink go, the core first.
    frames_->detach();
    prepared_ = false;
    if (core_) MpvCore::retire(std::move(core_));
    auto software = std::make_unique<MpvSoftwareSink>(load_);
    software->setDisplay(display_);
    if (rect_) software->setRect(*rect_);
    software->holdPicture(held);
    // The software widget is up, with the held picture, before the window of OpenGL goes.
    frames_ = std::move(software);
    if (open_) {
        // The clip that was playing has no core any more: it ends, and the next one opens in
        // software. A core without a file answers the readings until then.
        ensureCore();
        clip_.endByError();
        QMetaObject::invokeMethod(this, &MpvMediaDevice::checkEnd, Qt::QueuedConnection);
    }
}

void MpvMediaDevice::watchFirstFrame()
{
    if (auto why = fallback_.atOpenBoundary()) return fallBackToSoftware(*why);
    if (fallback_.watchFirstPicture(hasVideo_, frames_->firstFrameShown())) firstFrameWatch_.start(kGlFirstFrameBound);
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
        case MpvCore::Event::LoadAnswered:
            if (event.tag != loadTag_) break;  // an earlier load's
            if (event.error < 0)
                load_.refused(event.error, event.errorText);
            else
                load_.setEntry(event.entryId);
            break;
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
    frames_->detach();
    prepared_ = false;
    MpvCore::retire(std::move(core_));
}

void MpvMediaDevice::play()
{
    if (!open_ || !core_) return;
    core_->setPause(false);
    clip_.start(core_->readDouble(mpvname::kTimePos), nowMs());
}

Progress MpvMediaDevice::readProgress()
{
    const ClipSample sample = core_->sample();
    const ClipProgress::Ms now = nowMs();
    const Progress reading = clip_.read(sample, now, frames_->pictureState());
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
    firstFrameWatch_.stop();
    // Pause rather than unload: the output keeps the last picture until the next open
    // replaces the file, which avoids a black flash between clips.
    if (core_) core_->setPause(true);
}

QImage MpvMediaDevice::glPicture()
{
    // The software sink draws into the window, which a grab of it shows; only the OpenGL sink
    // holds its picture apart.
    return frames_ ? frames_->heldPicture() : QImage();
}
