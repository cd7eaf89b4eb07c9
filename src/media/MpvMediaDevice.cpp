// The media device on libmpv.
#include "media/MpvMediaDevice.h"

#include "media/ClipCheck.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace {

// libmpv only plays the file it is given: it reads no configuration, runs no scripts, loads
// no side files, follows no references inside a clip (a playlist or EDL in a file named
// .avi would otherwise make it open URLs or other files) and binds no input. keepaspect=no
// stretches the picture over the destination; keep-open=yes holds the last frame at the end.
constexpr std::pair<const char*, const char*> kOptions[] = {
    {"vo", "libmpv"},
    {"config", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"osc", "no"},
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
    {"input-default-bindings", "no"},
    {"input-builtin-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"input-cursor", "no"},
    {"terminal", "no"},
    {"resume-playback", "no"},
    {"save-position-on-quit", "no"},
    {"sub-auto", "no"},
    {"audio-file-auto", "no"},
    {"cover-art-auto", "no"},
    {"audio-display", "no"},
    {"osd-level", "0"},
    {"idle", "yes"},
    {"keep-open", "yes"},
    {"keepaspect", "no"},
    {"access-references", "no"},
    {"audio-fallback-to-null", "yes"},
    // libavformat opens nothing but files on its own either: an SDP file named .avi would
    // otherwise make it listen for RTP on the network until the open times out.
    {"demuxer-lavf-o", "protocol_whitelist=file"},
};

constexpr const char* kPropPause = "pause";
constexpr const char* kPropTimePos = "time-pos";
constexpr const char* kPropDuration = "duration";
constexpr const char* kPropEofReached = "eof-reached";
constexpr const char* kPropContainerFps = "container-fps";
constexpr const char* kPropVideoTrack = "vid";
constexpr const char* kNoTrack = "no";
constexpr const char* kCmdLoadfile = "loadfile";
constexpr const char* kLoadReplace = "replace";
constexpr const char* kCmdStop = "stop";
constexpr const char* kResultEntryId = "playlist_entry_id";
// Observed: libmpv posts a property-change event when it changes.
constexpr const char* kObservedEof = kPropEofReached;
// Once the clip is ready, how long open() waits for its first picture before returning anyway.
constexpr std::chrono::milliseconds kFirstFrameWait{500};
// Longest sleep between checks while open() waits; the callbacks normally wake it sooner.
constexpr std::chrono::milliseconds kWaitSlice{50};
// How long the announcement of the next clip waits for the check of its name.
constexpr std::chrono::milliseconds kPrepareCheckWait{20};
// An open that takes longer than this delivers the application's events between its checks,
// so a double-click is taken while a slow disk or a huge clip keeps it waiting.
constexpr std::chrono::milliseconds kInputAfter{100};

ClipProgress::Ms steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

MpvMediaDevice* deviceOf(void* self)
{
    return static_cast<MpvMediaDevice*>(self);
}

}  // namespace

void MpvMediaDevice::HandleDeleter::operator()(mpv_handle* handle) const
{
    mpv_terminate_destroy(handle);
}

void MpvMediaDevice::RenderContextDeleter::operator()(mpv_render_context* context) const
{
    mpv_render_context_free(context);
}

MpvMediaDevice::MpvMediaDevice(std::chrono::milliseconds openTimeout) : openTimeout_(openTimeout)
{
    endTimer_.setSingleShot(true);
    endTimer_.setTimerType(Qt::PreciseTimer);
    connect(&endTimer_, &QTimer::timeout, this, &MpvMediaDevice::checkEnd);
}

MpvMediaDevice::~MpvMediaDevice()
{
    open_ = false;
    destroyCore();
}

void MpvMediaDevice::destroyCore()
{
    frames_.detach();
    // After these return no callback runs any more; work already posted to this object is
    // dropped by Qt when the object goes.
    if (render_) mpv_render_context_set_update_callback(render_.get(), nullptr, nullptr);
    if (mpv_) mpv_set_wakeup_callback(mpv_.get(), nullptr, nullptr);
    // The render context must go before the core.
    render_.reset();
    mpv_.reset();
}

void MpvMediaDevice::setDisplay(QWidget* display)
{
    frames_.setDisplay(display);
}

void MpvMediaDevice::setFileName(const std::string& path)
{
    fileName_ = path;
}

void MpvMediaDevice::ensureCore()
{
    if (mpv_) return;
    std::unique_ptr<mpv_handle, HandleDeleter> handle(mpv_create());
    if (!handle) throw MediaError("libmpv could not create its core");
    for (const auto& [name, value] : kOptions) {
        const int rc = mpv_set_option_string(handle.get(), name, value);
        if (rc < 0) throw MediaError(std::string(mpv_error_string(rc)) + ": " + name + "=" + value);
    }
    // PipeWire and PulseAudio serve a user through the session's runtime directory; without
    // one, probing them writes to $HOME and $TMPDIR and may spawn a server: use ALSA alone.
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    // With no sound card and no sound server to reach, every output would fail: take the null
    // output at once instead of probing them all in the first open (hundreds of milliseconds
    // on a loaded machine).
    const auto soundReachable = [runtimeDir] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error))
            if (entry.path().filename().string().rfind("pcm", 0) == 0) return true;
        if (std::getenv("PULSE_SERVER")) return true;
        const std::string runtime = runtimeDir ? runtimeDir : "";
        return !runtime.empty() && (std::filesystem::exists(runtime + "/pulse/native", error) ||
                                    std::filesystem::exists(runtime + "/pipewire-0", error));
    };
    if (!soundReachable())
        mpv_set_option_string(handle.get(), "ao", "null");
    else if (!runtimeDir)
        mpv_set_option_string(handle.get(), "ao", "alsa");
    // One decoding thread per core: libavcodec's default of one more costs frames of its own
    // (+3 MiB peak at 720p, +8 MiB at 1080p) and more CPU, while one thread alone fell behind
    // with 1080p60 H.264 on a busy two-core machine (bench/README.md).
    const std::string threads = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    mpv_set_option_string(handle.get(), "vd-lavc-threads", threads.c_str());
    int rc = mpv_initialize(handle.get());
    if (rc < 0) throw MediaError(mpv_error_string(rc));

    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context* context = nullptr;
    rc = mpv_render_context_create(&context, handle.get(), params);
    if (rc < 0) throw MediaError(mpv_error_string(rc));
    std::unique_ptr<mpv_render_context, RenderContextDeleter> renderContext(context);
    // The end of file is told as it happens rather than found at the next reading.
    mpv_observe_property(handle.get(), 0, kObservedEof, MPV_FORMAT_FLAG);

    mpv_set_wakeup_callback(handle.get(), &MpvMediaDevice::wakeupCallback, this);
    mpv_render_context_set_update_callback(context, &MpvMediaDevice::renderUpdateCallback, this);
    mpv_ = std::move(handle);
    render_ = std::move(renderContext);
    frames_.attach(mpv_.get(), render_.get());
}

// libmpv thread: no mpv call here, only post the draining to the GUI thread.
void MpvMediaDevice::wakeupCallback(void* self)
{
    MpvMediaDevice* device = deviceOf(self);
    device->wakeOpenWait();
    if (!device->eventsPosted_.exchange(true))
        QMetaObject::invokeMethod(device, &MpvMediaDevice::drainEvents, Qt::QueuedConnection);
}

// libmpv thread: no mpv call here, only post the rendering to the GUI thread.
void MpvMediaDevice::renderUpdateCallback(void* self)
{
    MpvMediaDevice* device = deviceOf(self);
    device->wakeOpenWait();
    if (!device->renderPosted_.exchange(true)) {
        QMetaObject::invokeMethod(
            device,
            [device] {
                device->renderPosted_.store(false);
                // While open() waits it renders from its own loop, which counts the first frame.
                if (!device->load_.loading) device->frames_.serviceRender(true);
            },
            Qt::QueuedConnection);
    }
}

void MpvMediaDevice::wakeOpenWait()
{
    {
        std::lock_guard lock(wakeMutex_);
        ++wakeCount_;
    }
    wakeCondition_.notify_one();
}

void MpvMediaDevice::drainEvents()
{
    eventsPosted_.store(false);
    if (!mpv_) return;
    for (;;) {
        const mpv_event* event = mpv_wait_event(mpv_.get(), 0);
        if (event->event_id == MPV_EVENT_NONE) break;
        handleEvent(*event);
    }
    if (std::exchange(endSeen_, false)) checkEnd();
}

void MpvMediaDevice::handleEvent(const mpv_event& event)
{
    switch (event.event_id) {
        case MPV_EVENT_START_FILE: {
            const auto* start = static_cast<const mpv_event_start_file*>(event.data);
            if (load_.loading && !load_.started && (load_.entryId < 0 || start->playlist_entry_id == load_.entryId)) {
                load_.entryId = start->playlist_entry_id;
                load_.started = true;
            }
            break;
        }
        case MPV_EVENT_FILE_LOADED:
            // Carries no entry id; it is ours once our entry has started.
            if (load_.loading && load_.started) {
                load_.loaded = true;
                frames_.markLoaded();
            }
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            if (load_.loading && load_.loaded) load_.restarted = true;
            break;
        case MPV_EVENT_END_FILE: {
            // The clip replaced by the current open ends here too; only our entry counts.
            const auto* end = static_cast<const mpv_event_end_file*>(event.data);
            if (load_.entryId < 0 || end->playlist_entry_id != load_.entryId) break;
            if (load_.loading) {
                load_.ended = true;
                load_.error = end->reason == MPV_END_FILE_REASON_ERROR ? end->error : 0;
                load_.redirected = end->reason == MPV_END_FILE_REASON_REDIRECT;
            } else if (open_) {
                // Gone while playing (a read or decode error): it counts as finished, so the
                // show moves on instead of waiting for a position that will not come.
                clip_.endByError();
                endSeen_ = true;
            }
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE:
            // Only the end of file is observed.
            if (open_ && !load_.loading) endSeen_ = true;
            break;
        default:
            break;
    }
}

// An absolute path is a file to libmpv; anything else could read as a protocol prefix.
std::string MpvMediaDevice::libmpvTarget(const std::string& path)
{
    return (!path.empty() && path.front() == '/') ? path : "./" + path;
}

std::int64_t MpvMediaDevice::loadFile(const std::string& path, const char* how, int& rc)
{
    const std::string target = libmpvTarget(path);
    const char* args[] = {kCmdLoadfile, target.c_str(), how, nullptr};
    mpv_node result{};
    rc = mpv_command_ret(mpv_.get(), args, &result);
    std::int64_t id = -1;
    if (rc >= 0 && result.format == MPV_FORMAT_NODE_MAP) {
        for (int i = 0; i < result.u.list->num; ++i) {
            const mpv_node& value = result.u.list->values[i];
            if (std::strcmp(result.u.list->keys[i], kResultEntryId) == 0 && value.format == MPV_FORMAT_INT64)
                id = value.u.int64;
        }
    }
    mpv_free_node_contents(&result);
    return id;
}

void MpvMediaDevice::beginLoadState()
{
    frames_.flushHeldFrame();
    drainEvents();

    load_ = Load{};
    load_.loading = true;
    clip_.reset();
    endTimer_.stop();
    frames_.beginLoad();

    int pause = 1;
    mpv_set_property(mpv_.get(), kPropPause, MPV_FORMAT_FLAG, &pause);
}

// libmpv opens one file at a time, so only a file announced while nothing is open can be got
// ready: its load starts now and open() waits for the rest. While a clip plays nothing is done:
// libmpv's playlist prefetch would open the next file ahead, but that saved about 3 ms of an
// open and grew the memory by about 2.5 MiB with each clip.
void MpvMediaDevice::setNextFileName(const std::string& path)
{
    if (open_ || load_.loading || prepared_) return;
    // Only a name checked at once is got ready; slow storage leaves it to the open, which waits
    // for the check within its bound.
    ClipCheck check(path);
    if (!check.wait(kPrepareCheckWait) || check.reason()) return;
    try {
        ensureCore();
    } catch (const MediaError&) {
        return;  // the open reports it
    }
    beginLoadState();
    int rc = 0;
    load_.entryId = loadFile(path, kLoadReplace, rc);
    if (rc < 0) {
        // The open tries again and reports it.
        load_.loading = false;
        frames_.endLoad();
        return;
    }
    prepared_ = true;
    preparedName_ = path;
}

void MpvMediaDevice::open()
{
    close();
    using Clock = std::chrono::steady_clock;
    const auto begun = Clock::now();
    const auto deadline = begun + openTimeout_;
    // Cancelled meanwhile: the show is ending, nothing to open and nothing to report.
    if (!checkClip(deadline)) return;
    ensureCore();

    if (prepared_ && preparedName_ == fileName_) {
        // Loading since it was announced: only wait for the rest.
        frames_.fitToDisplay();
    } else {
        beginLoadState();
        int rc = 0;
        load_.entryId = loadFile(fileName_, kLoadReplace, rc);
        if (rc < 0) {
            load_.loading = false;
            frames_.endLoad();
            prepared_ = false;
            failOpen(mpv_error_string(rc));
        }
    }
    prepared_ = false;

    auto firstFrameDeadline = Clock::time_point::max();
    bool hasVideo = false;
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(wakeMutex_);
            seen = wakeCount_;
        }
        // Events first: a frame rendered after our file-loaded event is the new clip's.
        drainEvents();
        frames_.serviceRender(false);
        if (load_.ended || load_.cancelled) break;
        const auto now = Clock::now();
        if (load_.restarted) {
            if (firstFrameDeadline == Clock::time_point::max()) {
                char* track = mpv_get_property_string(mpv_.get(), kPropVideoTrack);
                hasVideo = track && std::strcmp(track, kNoTrack) != 0;
                mpv_free(track);
                firstFrameDeadline = now + kFirstFrameWait;
            }
            if (frames_.firstFrameRendered() || !hasVideo || now >= firstFrameDeadline) break;
        }
        if (now >= deadline) break;
        if (now - begun >= kInputAfter) {
            // A slow open: take input meanwhile (the viewer may double-click to end the show).
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (load_.cancelled) break;
        }
        std::unique_lock lock(wakeMutex_);
        wakeCondition_.wait_until(lock, std::min({deadline, firstFrameDeadline, Clock::now() + kWaitSlice}),
                                  [&] { return wakeCount_ != seen; });
    }
    load_.loading = false;
    frames_.endLoad();

    if (load_.cancelled) {
        // The show is ending: drop the load without waiting for libmpv, and report nothing.
        const char* stop[] = {kCmdStop, nullptr};
        mpv_command_async(mpv_.get(), 0, stop);
        return;
    }
    if (load_.ended || !load_.loaded) {
        // Nothing of it may play later behind our back (the rest of a playlist, a late load).
        // A file that failed to load has left nothing behind: a run of broken files is passed
        // without a round trip to libmpv's core for each.
        if (load_.redirected || !load_.ended || load_.error == 0) {
            const char* stop[] = {kCmdStop, nullptr};
            mpv_command(mpv_.get(), stop);
        }
        if (load_.error != 0) failOpen(mpv_error_string(load_.error));
        if (load_.redirected) failOpen("the file is a playlist, which is not played");
        if (load_.ended) failOpen(mpv_error_string(MPV_ERROR_NOTHING_TO_PLAY));
        // libmpv goes on with this file until its read returns (a hung disk or share), and would
        // hold the next file's load behind it: the next open gets a fresh core.
        retireCore();
        failOpen("loading timed out");
    }

    open_ = true;
    framePeriodMs_ = 0;
    if (hasVideo) {
        // Container rates of 0 or nonsense (a still picture says 90000) give no period.
        const std::optional<double> fps = readDouble(kPropContainerFps);
        framePeriodMs_ = (fps && *fps >= 4 && *fps <= 200) ? static_cast<std::int64_t>(1000.0 / *fps + 0.5) : 40;
    }
    if (frames_.firstFrameRendered())
        frames_.showFirstFrame();
    else if (!hasVideo && load_.restarted)
        frames_.showBlack();
    else
        frames_.awaitFirstFrame();
}

void MpvMediaDevice::cancelOpen()
{
    if (load_.loading) load_.cancelled = true;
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
    prepared_ = false;
    failOpen(check.done() ? check.reason() : "checking the file took too long");
}

// The core is let go of without waiting: it ends on a thread of its own once libmpv is done
// with the file it is stuck on. The picture on screen stays until the next clip's first frame.
void MpvMediaDevice::retireCore()
{
    frames_.detach();
    if (render_) mpv_render_context_set_update_callback(render_.get(), nullptr, nullptr);
    if (mpv_) mpv_set_wakeup_callback(mpv_.get(), nullptr, nullptr);
    mpv_render_context* render = render_.release();
    mpv_handle* handle = mpv_.release();
    prepared_ = false;
    load_ = Load{};
    std::thread([render, handle] {
        if (render) mpv_render_context_free(render);
        if (handle) mpv_terminate_destroy(handle);
    }).detach();
}

void MpvMediaDevice::failOpen(const std::string& reason)
{
    open_ = false;
    throw MediaError(reason + ": " + fileName_);
}

void MpvMediaDevice::setDisplayRect(const TRect& rect)
{
    frames_.setRect(rect);
}

void MpvMediaDevice::play()
{
    if (!open_ || !mpv_) return;
    int pause = 0;
    mpv_set_property(mpv_.get(), kPropPause, MPV_FORMAT_FLAG, &pause);
    clip_.start(readDouble(kPropTimePos), steadyNowMs());
}

std::optional<double> MpvMediaDevice::readDouble(const char* name)
{
    double value = 0;
    if (mpv_get_property(mpv_.get(), name, MPV_FORMAT_DOUBLE, &value) >= 0 && std::isfinite(value)) return value;
    return std::nullopt;
}

bool MpvMediaDevice::readFlag(const char* name)
{
    int flag = 0;
    return mpv_get_property(mpv_.get(), name, MPV_FORMAT_FLAG, &flag) >= 0 && flag != 0;
}

Progress MpvMediaDevice::readProgress()
{
    ClipSample sample;
    // The time before the end-of-file flag: a time read just after the end would otherwise
    // count as a running position.
    sample.seconds = readDouble(kPropTimePos);
    sample.endOfFile = readFlag(kPropEofReached);
    sample.durationSeconds = readDouble(kPropDuration);
    const ClipProgress::Ms now = steadyNowMs();
    const Progress reading = clip_.read(sample, now);
    if (const auto due = clip_.endDue())
        endTimer_.start(static_cast<int>(std::clamp<ClipProgress::Ms>(*due - now, 0, 24 * 3600 * 1000)));
    else
        endTimer_.stop();
    if (reading.ended() && !clip_.endedByError()) {
        // libmpv's clock and its end of file run ahead of the screen: the last picture may still
        // wait for its display time, or be up only since a moment. It stays up for one picture's
        // time before the clip counts as ended, so the switch cuts no frame.
        ClipProgress::Ms wait = 0;
        if (const int due = frames_.heldFrameDueMs(); due >= 0) {
            wait = due + framePeriodMs_;
        } else {
            const auto shownMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - frames_.lastFrameAt())
                                     .count();
            wait = framePeriodMs_ - shownMs;
        }
        if (wait > 0) {
            endTimer_.start(static_cast<int>(std::min<ClipProgress::Ms>(wait, 1000)));
            return Progress{reading.length - kEndMargin, reading.length};
        }
    }
    return reading;
}

void MpvMediaDevice::checkEnd()
{
    if (!open_ || !mpv_ || load_.loading) return;
    if (readProgress().ended()) notifyProgress();
}

Progress MpvMediaDevice::progress()
{
    if (!open_ || !mpv_)
        throw MediaError(std::string(mpv_error_string(MPV_ERROR_PROPERTY_UNAVAILABLE)) + ": no clip is open");
    return readProgress();
}

std::int32_t MpvMediaDevice::position()
{
    if (!open_ || !mpv_) return 0;
    return readProgress().position;
}

std::int32_t MpvMediaDevice::length()
{
    return progress().length;
}

void MpvMediaDevice::close()
{
    if (!open_) return;
    open_ = false;
    endTimer_.stop();
    // Pause rather than unload: the output keeps the last picture until the next open
    // replaces the file, which avoids a black flash between clips.
    if (mpv_) {
        int pause = 1;
        mpv_set_property(mpv_.get(), kPropPause, MPV_FORMAT_FLAG, &pause);
    }
}
