// SPDX-License-Identifier: GPL-2.0-or-later
// libmpv's core and its render context.
#include "media/mpv/MpvCore.h"

#include "media/MediaDevice.h"
#include "media/SoundOutput.h"
#include "media/mpv/MpvNames.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QMetaObject>
#include <QObject>

#include <malloc.h>

#include <algorithm>
#include <atomic>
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

// The GUI thread's end of one core's callbacks. libmpv's threads post calls to it; it is deleted
// on the GUI thread once the core is silenced, and Qt drops what is still queued for it with it,
// so nothing posted for a core can run after the core is let go of. Each call it runs checks that
// the core is still live: a call already running when the core goes (an open inside an events
// call that retires the core) has the receiver deleted after it returns.
class MpvCallbackRelay : public QObject {
public:
    MpvCallbackRelay(WakeCounter& wake, std::function<void()> events, std::function<void()> frame)
        : wake_(wake), events_(std::move(events)), frame_(std::move(frame))
    {
    }

    // libmpv's threads: no mpv call here, only wake and post.
    static void wakeupCallback(void* self) { static_cast<MpvCallbackRelay*>(self)->post(true); }
    static void updateCallback(void* self) { static_cast<MpvCallbackRelay*>(self)->post(false); }

    // GUI thread, once no callback of libmpv's can run any more.
    void retire()
    {
        live_ = false;
        if (running_ > 0)
            deleteLater();
        else
            delete this;
    }

private:
    // One call of `events` (or of `frame`) on its way at most.
    void post(bool events)
    {
        wake_.wake();
        if ((events ? eventsPosted_ : framePosted_).exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this, events] {
                (events ? eventsPosted_ : framePosted_).store(false);
                if (!live_) return;
                ++running_;
                (events ? events_ : frame_)();
                --running_;
            },
            Qt::QueuedConnection);
    }

    WakeCounter& wake_;
    const std::function<void()> events_;
    const std::function<void()> frame_;
    std::atomic<bool> eventsPosted_{false};
    std::atomic<bool> framePosted_{false};
    bool live_ = true;  // GUI thread only
    int running_ = 0;   // GUI thread only: calls under way (one may open, and so retire, inside another)
};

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

MpvCore::MpvCore(WakeCounter& wake, std::function<void()> events, std::function<void()> frame, MpvRenderApi* api)
{
    std::unique_ptr<mpv_handle, HandleDeleter> handle(mpv_create());
    if (!handle) throw MediaError("libmpv could not create its core");
    for (const auto& [name, value] : kOptions) {
        const int rc = mpv_set_option_string(handle.get(), name, value);
        if (rc < 0) throw MediaError(std::string(mpv_error_string(rc)) + ": " + name + "=" + value);
    }
    if (const std::string output = chooseSoundOutput(soundFacts()); !output.empty())
        mpv_set_option_string(handle.get(), mpvname::kSoundOutput, output.c_str());
    // One decoding thread per core: libavcodec's default of one more costs frames of its own
    // (+3 MiB peak at 720p, +8 MiB at 1080p) and more CPU, while one thread alone fell behind
    // with 1080p60 H.264 on a busy two-core machine (bench/README.md).
    const std::string threads = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    mpv_set_option_string(handle.get(), mpvname::kDecoderThreads, threads.c_str());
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
    mpv_observe_property(handle.get(), 0, mpvname::kEofReached, MPV_FORMAT_FLAG);

    relay_ = new MpvCallbackRelay(wake, std::move(events), std::move(frame));
    mpv_set_wakeup_callback(handle.get(), &MpvCallbackRelay::wakeupCallback, relay_);
    mpv_render_context_set_update_callback(renderContext, &MpvCallbackRelay::updateCallback, relay_);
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
    // After these return no callback runs any more (libmpv calls them under the locks these
    // take), and the receiver goes with whatever is queued for it.
    if (render_) mpv_render_context_set_update_callback(render_.get(), nullptr, nullptr);
    if (mpv_) mpv_set_wakeup_callback(mpv_.get(), nullptr, nullptr);
    if (relay_) std::exchange(relay_, nullptr)->retire();
}

std::shared_future<void> MpvCore::retire(std::unique_ptr<MpvCore> core)
{
    std::promise<void> freed;
    std::shared_future<void> done = freed.get_future().share();
    if (!core) {
        freed.set_value();
        return done;
    }
    core->silence();
    if (core->render_.get_deleter().api) core->render_.reset();
    std::thread([core = std::move(core), freed = std::move(freed)]() mutable {
        core.reset();
        // libmpv's threads of a core stuck this long allocated in malloc arenas of their own,
        // which glibc does not give back when they are freed: 2 to 3 MiB a stalled open stayed
        // with the process. Give back what the freed core left.
        malloc_trim(0);
        freed.set_value();
    }).detach();
    return done;
}

MpvCore::Event MpvCore::nextEvent()
{
    if (!pending_.empty()) {
        Event event = std::move(pending_.front());
        pending_.pop_front();
        return event;
    }
    const mpv_event& event = *mpv_wait_event(mpv_.get(), 0);
    // A late answer to a reading: the core answers again.
    if (event.event_id == MPV_EVENT_GET_PROPERTY_REPLY) answering_ = true;
    return translate(event);
}

MpvCore::Event MpvCore::translate(const mpv_event& event)
{
    Event out;
    switch (event.event_id) {
        case MPV_EVENT_NONE: break;
        case MPV_EVENT_COMMAND_REPLY: {
            // Only loadfile is sent with a tag; other answers (stop's) carry none.
            if (event.reply_userdata == 0) {
                out.kind = Event::Other;
                break;
            }
            out.kind = Event::LoadAnswered;
            out.tag = event.reply_userdata;
            out.error = event.error;
            if (event.error < 0) out.errorText = mpv_error_string(event.error);
            const auto* reply = static_cast<const mpv_event_command*>(event.data);
            if (event.error >= 0 && reply && reply->result.format == MPV_FORMAT_NODE_MAP) {
                const mpv_node_list* map = reply->result.u.list;
                for (int i = 0; i < map->num; ++i) {
                    if (std::strcmp(map->keys[i], mpvname::kPlaylistEntryId) == 0 &&
                        map->values[i].format == MPV_FORMAT_INT64)
                        out.entryId = map->values[i].u.int64;
                }
            }
            break;
        }
        case MPV_EVENT_START_FILE:
            out.kind = Event::StartedFile;
            out.entryId = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
            break;
        case MPV_EVENT_FILE_LOADED: out.kind = Event::FileLoaded; break;
        case MPV_EVENT_PLAYBACK_RESTART: out.kind = Event::PlaybackRestarted; break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event.data);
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

int MpvCore::loadFile(const std::string& path, std::uint64_t tag)
{
    const std::string target = libmpvTarget(path);
    const char* args[] = {mpvname::kLoadFile, target.c_str(), mpvname::kReplace, nullptr};
    // A reading the core did not answer in time must not stand for the new clip.
    lastSample_ = ClipSample{};
    return mpv_command_async(mpv_.get(), tag, args);
}

void MpvCore::stop()
{
    const char* stop[] = {mpvname::kStop, nullptr};
    mpv_command_async(mpv_.get(), 0, stop);
}

void MpvCore::setPause(bool pause)
{
    int flag = pause ? 1 : 0;
    mpv_set_property_async(mpv_.get(), 0, mpvname::kPause, MPV_FORMAT_FLAG, &flag);
}

bool MpvCore::query(const std::vector<Query>& queries, std::vector<Answer>& answers)
{
    using Clock = std::chrono::steady_clock;
    answers.assign(queries.size(), Answer{});
    // Not answering: a late answer (seen by nextEvent) makes it ask again.
    if (!answering_) {
        for (const mpv_event* event = mpv_wait_event(mpv_.get(), 0); event->event_id != MPV_EVENT_NONE;
             event = mpv_wait_event(mpv_.get(), 0)) {
            if (event->event_id == MPV_EVENT_GET_PROPERTY_REPLY)
                answering_ = true;
            else
                pending_.push_back(translate(*event));
        }
        if (!answering_) return false;
    }
    // The serial in the high bits, the query's index in the low byte; 0 stays "no tag".
    const std::uint64_t serial = ++querySerial_;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (mpv_get_property_async(mpv_.get(), (serial << 8) | i, queries[i].name,
                                   static_cast<mpv_format>(queries[i].format)) < 0)
            answers[i].got = true;  // refused at once: an answer without a value
    }
    const auto deadline = Clock::now() + kReadBound;
    auto missing = static_cast<std::size_t>(
        std::count_if(answers.begin(), answers.end(), [](const Answer& answer) { return !answer.got; }));
    while (missing > 0) {
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0) {
            answering_ = false;
            return false;
        }
        const mpv_event& event = *mpv_wait_event(mpv_.get(), left);
        if (event.event_id == MPV_EVENT_NONE) continue;
        if (event.event_id != MPV_EVENT_GET_PROPERTY_REPLY) {
            pending_.push_back(translate(event));
            continue;
        }
        if ((event.reply_userdata >> 8) != serial) continue;  // a late answer to an earlier query
        Answer& answer = answers[event.reply_userdata & 0xff];
        if (answer.got) continue;
        answer.got = true;
        --missing;
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        if (event.error < 0 || !property || !property->data) {
            answer.number = NAN;
            continue;
        }
        switch (property->format) {
            case MPV_FORMAT_DOUBLE: answer.number = *static_cast<const double*>(property->data); break;
            case MPV_FORMAT_FLAG: answer.flag = *static_cast<const int*>(property->data); break;
            case MPV_FORMAT_STRING: answer.text = *static_cast<char* const*>(property->data); break;
            default: answer.number = NAN; break;
        }
    }
    return true;
}

namespace {

std::optional<double> finiteOrNone(double value)
{
    if (std::isfinite(value)) return value;
    return std::nullopt;
}

}  // namespace

std::optional<double> MpvCore::readDouble(const char* name)
{
    std::vector<Answer> answers;
    if (!query({{name, MPV_FORMAT_DOUBLE}}, answers)) return std::nullopt;
    return finiteOrNone(answers[0].number);
}

bool MpvCore::hasVideo()
{
    std::vector<Answer> answers;
    if (!query({{mpvname::kVideoTrack, MPV_FORMAT_STRING}}, answers)) return true;
    return !answers[0].text.empty() && answers[0].text != mpvname::kNoTrack;
}

ClipSample MpvCore::sample()
{
    // The time before the end-of-file flag: a time read just after the end would otherwise
    // count as a running position. libmpv answers the three in the order they were asked.
    std::vector<Answer> answers;
    if (!query({{mpvname::kTimePos, MPV_FORMAT_DOUBLE},
                {mpvname::kEofReached, MPV_FORMAT_FLAG},
                {mpvname::kDuration, MPV_FORMAT_DOUBLE}},
               answers))
        return lastSample_;
    lastSample_.seconds = finiteOrNone(answers[0].number);
    lastSample_.endOfFile = answers[1].flag != 0;
    lastSample_.durationSeconds = finiteOrNone(answers[2].number);
    return lastSample_;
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
