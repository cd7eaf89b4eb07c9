// SPDX-License-Identifier: GPL-2.0-or-later
// libmpv's core and its software render context.
#include "media/mpv/MpvCore.h"

#include "media/MediaDevice.h"
#include "media/SoundOutput.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// What this machine offers for sound, for chooseSoundOutput.
SoundFacts soundFacts()
{
    SoundFacts facts;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error))
        if (entry.path().filename().string().rfind("pcm", 0) == 0) facts.soundCard = true;
    facts.soundServerNamed = std::getenv("PULSE_SERVER") != nullptr;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        facts.runtimeDir = runtime;
        const std::string dir = runtime;
        facts.serverSocket = !dir.empty() && (std::filesystem::exists(dir + "/pulse/native", error) ||
                                              std::filesystem::exists(dir + "/pipewire-0", error));
    }
    return facts;
}

// An absolute path is a file to libmpv; anything else could read as a protocol prefix.
std::string libmpvTarget(const std::string& path)
{
    return (!path.empty() && path.front() == '/') ? path : "./" + path;
}

}  // namespace

void MpvCore::HandleDeleter::operator()(mpv_handle* handle) const
{
    mpv_terminate_destroy(handle);
}

void MpvCore::RenderContextDeleter::operator()(mpv_render_context* context) const
{
    if (api)
        api->freeRender(context);
    else
        mpv_render_context_free(context);
}

MpvCore::MpvCore(QObject* receiver, WakeCounter& wake, std::function<void()> events, std::function<void()> frame,
                 MpvRenderApi* api)
    : receiver_(receiver), wake_(wake), events_(std::move(events)), frame_(std::move(frame))
{
    std::unique_ptr<mpv_handle, HandleDeleter> handle(mpv_create());
    if (!handle) throw MediaError("libmpv could not create its core");
    for (const auto& [name, value] : kOptions) {
        const int rc = mpv_set_option_string(handle.get(), name, value);
        if (rc < 0) throw MediaError(std::string(mpv_error_string(rc)) + ": " + name + "=" + value);
    }
    if (const std::string output = chooseSoundOutput(soundFacts()); !output.empty())
        mpv_set_option_string(handle.get(), "ao", output.c_str());
    // One decoding thread per core: libavcodec's default of one more costs frames of its own
    // (+3 MiB peak at 720p, +8 MiB at 1080p) and more CPU, while one thread alone fell behind
    // with 1080p60 H.264 on a busy two-core machine (bench/README.md).
    const std::string threads = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    mpv_set_option_string(handle.get(), "vd-lavc-threads", threads.c_str());
    if (api) {
        for (const auto& [name, value] : api->coreOptions())
            mpv_set_option_string(handle.get(), name.c_str(), value.c_str());
    }
    int rc = mpv_initialize(handle.get());
    if (rc < 0) throw MediaError(mpv_error_string(rc));

    mpv_render_context* renderContext = nullptr;
    if (api) {
        rc = api->createRender(handle.get(), &renderContext);
    } else {
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        rc = mpv_render_context_create(&renderContext, handle.get(), params);
    }
    if (rc < 0) throw MediaError(mpv_error_string(rc));
    std::unique_ptr<mpv_render_context, RenderContextDeleter> renderOwner(renderContext, RenderContextDeleter{api});
    // The end of file is told as it happens rather than found at the next reading.
    mpv_observe_property(handle.get(), 0, "eof-reached", MPV_FORMAT_FLAG);

    mpv_set_wakeup_callback(handle.get(), &MpvCore::wakeupCallback, this);
    mpv_render_context_set_update_callback(renderContext, &MpvCore::updateCallback, this);
    mpv_ = std::move(handle);
    render_ = std::move(renderOwner);
}

MpvCore::~MpvCore()
{
    silence();
    render_.reset();
    mpv_.reset();
}

void MpvCore::silence()
{
    // After these return no callback runs any more.
    if (render_) mpv_render_context_set_update_callback(render_.get(), nullptr, nullptr);
    if (mpv_) mpv_set_wakeup_callback(mpv_.get(), nullptr, nullptr);
}

void MpvCore::retire(std::unique_ptr<MpvCore> core)
{
    if (!core) return;
    core->silence();
    if (core->render_.get_deleter().api) core->render_.reset();
    std::thread([core = std::move(core)]() mutable { core.reset(); }).detach();
}

void MpvCore::wakeupCallback(void* self)
{
    auto* core = static_cast<MpvCore*>(self);
    core->wake_.wake();
    if (core->eventsPosted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        core->receiver_,
        [core] {
            core->eventsPosted_.store(false);
            core->events_();
        },
        Qt::QueuedConnection);
}

void MpvCore::updateCallback(void* self)
{
    auto* core = static_cast<MpvCore*>(self);
    core->wake_.wake();
    if (core->framePosted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        core->receiver_,
        [core] {
            core->framePosted_.store(false);
            core->frame_();
        },
        Qt::QueuedConnection);
}

MpvCore::Event MpvCore::nextEvent()
{
    const mpv_event* event = mpv_wait_event(mpv_.get(), 0);
    Event out;
    switch (event->event_id) {
        case MPV_EVENT_NONE: break;
        case MPV_EVENT_START_FILE:
            out.kind = Event::StartedFile;
            out.entryId = static_cast<const mpv_event_start_file*>(event->data)->playlist_entry_id;
            break;
        case MPV_EVENT_FILE_LOADED: out.kind = Event::FileLoaded; break;
        case MPV_EVENT_PLAYBACK_RESTART: out.kind = Event::PlaybackRestarted; break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event->data);
            out.kind = Event::EndedFile;
            out.entryId = end->playlist_entry_id;
            out.reason = endReason(end->reason);
            out.error = end->error;
            if (end->error < 0) out.errorText = mpv_error_string(end->error);
            break;
        }
        // Only the end of file is observed.
        case MPV_EVENT_PROPERTY_CHANGE: out.kind = Event::EndOfFileChanged; break;
        default: out.kind = Event::Other; break;
    }
    return out;
}

std::int64_t MpvCore::loadFile(const std::string& path, int& rc)
{
    const std::string target = libmpvTarget(path);
    const char* args[] = {"loadfile", target.c_str(), "replace", nullptr};
    mpv_node result{};
    rc = mpv_command_ret(mpv_.get(), args, &result);
    std::int64_t id = -1;
    if (rc >= 0 && result.format == MPV_FORMAT_NODE_MAP) {
        for (int i = 0; i < result.u.list->num; ++i) {
            const mpv_node& value = result.u.list->values[i];
            if (std::strcmp(result.u.list->keys[i], "playlist_entry_id") == 0 && value.format == MPV_FORMAT_INT64)
                id = value.u.int64;
        }
    }
    mpv_free_node_contents(&result);
    return id;
}

void MpvCore::stop(bool wait)
{
    const char* stop[] = {"stop", nullptr};
    if (wait)
        mpv_command(mpv_.get(), stop);
    else
        mpv_command_async(mpv_.get(), 0, stop);
}

void MpvCore::setPause(bool pause)
{
    int flag = pause ? 1 : 0;
    mpv_set_property(mpv_.get(), "pause", MPV_FORMAT_FLAG, &flag);
}

std::optional<double> MpvCore::readDouble(const char* name) const
{
    double value = 0;
    if (mpv_get_property(mpv_.get(), name, MPV_FORMAT_DOUBLE, &value) >= 0 && std::isfinite(value)) return value;
    return std::nullopt;
}

bool MpvCore::readFlag(const char* name) const
{
    int flag = 0;
    return mpv_get_property(mpv_.get(), name, MPV_FORMAT_FLAG, &flag) >= 0 && flag != 0;
}

bool MpvCore::hasVideo() const
{
    char* track = mpv_get_property_string(mpv_.get(), "vid");
    const bool video = track && std::strcmp(track, "no") != 0;
    mpv_free(track);
    return video;
}

ClipSample MpvCore::sample() const
{
    ClipSample sample;
    // The time before the end-of-file flag: a time read just after the end would otherwise
    // count as a running position.
    sample.seconds = readDouble("time-pos");
    sample.endOfFile = readFlag("eof-reached");
    sample.durationSeconds = readDouble("duration");
    return sample;
}

LoadOutcome::EndReason MpvCore::endReason(int reason)
{
    switch (reason) {
        case MPV_END_FILE_REASON_EOF: return LoadOutcome::EndReason::EndOfFile;
        case MPV_END_FILE_REASON_QUIT: return LoadOutcome::EndReason::Quit;
        case MPV_END_FILE_REASON_ERROR: return LoadOutcome::EndReason::Error;
        case MPV_END_FILE_REASON_REDIRECT: return LoadOutcome::EndReason::Redirect;
        default: return LoadOutcome::EndReason::Stopped;
    }
}

std::string MpvCore::errorText(int error)
{
    return mpv_error_string(error);
}

std::string MpvCore::nothingToPlayText()
{
    return mpv_error_string(MPV_ERROR_NOTHING_TO_PLAY);
}

std::string MpvCore::unavailableText()
{
    return mpv_error_string(MPV_ERROR_PROPERTY_UNAVAILABLE);
}
