// SPDX-License-Identifier: GPL-2.0-or-later
// The media device on libmpv: how it opens a clip.
#include "media/mpv/MpvMediaDevice.h"

#include "media/ClipCheck.h"
#include "media/mpv/MpvCore.h"
#include "media/mpv/MpvNames.h"

#include <QCoreApplication>
#include <QScopedValueRollback>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Once the clip is ready, how long open() waits for its first picture before returning anyway.
constexpr std::chrono::milliseconds kFirstFrameWait{500};
// Longest sleep between checks while open() waits; the callbacks normally wake it sooner.
constexpr std::chrono::milliseconds kWaitSlice{50};
// An open that takes longer than this delivers the application's events between its checks,
// so a double-click is taken while a slow disk or a huge clip keeps it waiting.
constexpr std::chrono::milliseconds kInputAfter{100};
// How long the announcement of the next file waits for the check of its name: only a name that
// answers at once is got ready, slow storage leaves it to the open.
constexpr std::chrono::milliseconds kPrepareCheckWait{20};
// libmpv starts the next file (its start-file event) once the previous one has ended, which takes
// milliseconds, unless a read of the previous file hangs (a disk or share that stopped answering
// at the end of a clip): a core that has not started the file this long after it was asked is
// left to end on its own, and the file loads on a new core within the same bound for the open.
constexpr std::chrono::seconds kStuckCoreBound{3};

}  // namespace

bool MpvMediaDevice::beginLoad(const std::string& path, int& rc)
{
    frames_->flushHeldFrame();
    drainEvents();
    load_.begin();
    clip_.reset();
    endTimer_.stop();
    frames_->beginLoad();
    core_->setPause(true);
    // The entry's id comes with libmpv's answer, before the entry starts.
    rc = core_->loadFile(path, ++loadTag_);
    if (rc >= 0) return true;
    load_.abandon();
    return false;
}

// libmpv opens one file at a time, so only a file announced while nothing is open can be got
// ready: its load starts now and open() waits for the rest.
void MpvMediaDevice::setNextFileName(const std::string& path)
{
    if (open_ || load_.loading() || prepared_) return;
    ClipCheck check(path);
    if (!check.wait(kPrepareCheckWait) || check.reason()) return;
    try {
        ensureCore();
    } catch (const MediaError&) {
        return;  // the open reports it
    }
    int rc = 0;
    // A refused load is tried again by the open, which reports it.
    if (beginLoad(path, rc)) {
        prepared_ = true;
        preparedName_ = path;
    }
}

void MpvMediaDevice::open()
{
    close();
    if (auto why = fallback_.atOpenBoundary()) fallBackToSoftware(*why);
    const QScopedValueRollback<bool> inOpen(inOpen_, true);
    // The check of the name and the load share one bound.
    const auto deadline = std::chrono::steady_clock::now() + openTimeout_;
    const bool prepared = std::exchange(prepared_, false) && preparedName_ == fileName_;
    // Cancelled meanwhile: the show is ending, nothing to open and nothing to report.
    if (!checkClip(deadline)) return;
    const bool replacing = core_ != nullptr;
    ensureCore();
    if (prepared) {
        // Loading since it was announced: only wait for the rest.
        frames_->fitToDisplay();
    } else if (int rc = 0; !beginLoad(fileName_, rc)) {
        failOpen(MpvCore::errorText(rc));
    }
    awaitLoad(deadline, replacing);

    const LoadOutcome::Outcome outcome = load_.finish();
    if (outcome.kind == LoadOutcome::Outcome::Cancelled) {
        // The show is ending: drop the load without waiting for libmpv, and report nothing.
        core_->stop();
        return;
    }
    if (outcome.kind == LoadOutcome::Outcome::Failed) {
        // libmpv goes on with a file that timed out until its read returns (a hung disk or
        // share), and would hold the next file's load behind it: the next open gets a new core.
        // Nothing waits for the old one, whose thread may be stuck behind that read.
        if (outcome.timedOut)
            retireCore();
        else if (outcome.stopPlayer)
            core_->stop();
        failOpen(outcome.error);
    }
    open_ = true;
    clip_.setPictures(hasVideo_, hasVideo_ ? core_->readDouble(mpvname::kContainerFps) : std::nullopt);
    if (frames_->firstFrameRendered())
        frames_->showFirstFrame();
    else if (!hasVideo_ && load_.restarted())
        frames_->showBlack();
    else
        frames_->awaitFirstFrame();
    watchFirstFrame();
}

void MpvMediaDevice::cancelOpen()
{
    load_.cancel();
    if (checking_) checkCancelled_ = true;
}

// The check that the name can be a clip runs on a thread of its own: storage that answers slowly
// holds neither the GUI thread's tick (nor so the watchdog's ping) nor the open past its bound.
// Input is taken meanwhile, as in the rest of a slow open.
bool MpvMediaDevice::checkClip(std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    const auto begun = Clock::now();
    ClipCheck check(fileName_);
    checking_ = true;
    checkCancelled_ = false;
    while (!check.wait(kWaitSlice)) {
        if (Clock::now() - begun >= kInputAfter) QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (checkCancelled_ || Clock::now() >= deadline) break;
    }
    checking_ = false;
    if (checkCancelled_) return false;
    if (check.done() && !check.reason()) return true;
    failOpen(check.done() ? check.reason() : "checking the file took too long");
}

void MpvMediaDevice::awaitLoad(std::chrono::steady_clock::time_point deadline, bool replacing)
{
    using Clock = std::chrono::steady_clock;
    const auto begun = Clock::now();
    bool stuckCoreReplaced = !replacing;
    auto firstFrameDeadline = Clock::time_point::max();
    hasVideo_ = false;
    for (;;) {
        const std::uint64_t seen = wake_.seen();
        // Events first: a frame rendered after our file-loaded event is the new clip's.
        drainEvents();
        frames_->serviceRender(false);
        if (load_.settled()) return;
        const auto now = Clock::now();
        if (load_.restarted()) {
            if (firstFrameDeadline == Clock::time_point::max()) {
                hasVideo_ = core_->hasVideo();
                firstFrameDeadline = now + kFirstFrameWait;
            }
            if (frames_->firstFrameRendered() || !hasVideo_ || now >= firstFrameDeadline) return;
        }
        if (now >= deadline) return;
        if (!stuckCoreReplaced && !load_.started() && now - begun >= kStuckCoreBound) {
            stuckCoreReplaced = true;
            retireCore();
            ensureCore();
            if (int rc = 0; !beginLoad(fileName_, rc)) return;  // the outcome says it failed
            continue;
        }
        if (now - begun >= kInputAfter) {
            // A slow open: take input meanwhile (the viewer may double-click to end the show).
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (load_.cancelled()) return;
        }
        wake_.waitAfter(seen, std::min({deadline, firstFrameDeadline, Clock::now() + kWaitSlice}));
    }
}

void MpvMediaDevice::failOpen(const std::string& reason)
{
    open_ = false;
    throw MediaError(reason + ": " + fileName_);
}
