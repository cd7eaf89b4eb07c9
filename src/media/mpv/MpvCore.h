// SPDX-License-Identifier: GPL-2.0-or-later
// libmpv's core and its render context (libmpv's software renderer, or an MpvRenderApi's such as
// OpenGL), set up to play nothing but the file it is given. Owns both; the render context goes
// before the core. The GUI thread never waits on the core beyond a bound: commands go
// asynchronously, and a reading that gets no answer in time gives the last one.
#pragma once

#include "media/ClipProgress.h"
#include "media/LoadOutcome.h"

#include "media/WakeCounter.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct mpv_handle;
struct mpv_render_context;
struct mpv_event;
class MpvCallbackRelay;

// A render context other than libmpv's software renderer (OpenGL), made and freed by its owner,
// which outlives the cores it serves. Used on the GUI thread only.
class MpvRenderApi {
public:
    virtual ~MpvRenderApi() = default;
    // Set on the core before it starts: hardware decoding, say.
    virtual std::vector<std::pair<std::string, std::string>> coreOptions() const = 0;
    // Creates the render context for this core; libmpv's error code (or 0).
    virtual int createRender(mpv_handle* mpv, mpv_render_context** render) = 0;
    virtual void freeRender(mpv_render_context* render) = 0;
};

class MpvCore {
public:
    // Creates and initializes the core on the GUI thread; throws MediaError with libmpv's text on
    // failure. When libmpv has events, or a frame, its threads wake `wake` and post one call of
    // `events` or `frame` to the GUI thread (at most one of each kind on its way), through a
    // receiver of this core's own. The render context is libmpv's software renderer, or `api`'s.
    MpvCore(WakeCounter& wake, std::function<void()> events, std::function<void()> frame,
            MpvRenderApi* api = nullptr);
    // No callback runs once this returns, and none posted before runs any more. Waits for
    // libmpv to end: for a core that may be stuck on a read, retire() instead.
    ~MpvCore();
    // Lets go of a core without waiting for libmpv. On return no callback runs any more, and
    // none that was posted before runs either: the receiver goes with what is queued for it.
    // The core is freed on a thread of its own once libmpv is done with what it is stuck on (the
    // read of a hung disk); the future is ready then. That thread calls only libmpv. A render
    // context of an MpvRenderApi is freed here, on the GUI thread, as its graphics context must
    // be current for that.
    static std::shared_future<void> retire(std::unique_ptr<MpvCore> core);
    MpvCore(const MpvCore&) = delete;
    MpvCore& operator=(const MpvCore&) = delete;

    mpv_handle* handle() const { return mpv_.get(); }
    mpv_render_context* render() const { return render_.get(); }

    // Asks libmpv to replace what plays with this file; the answer comes as a LoadAnswered event
    // tagged `tag`. libmpv's error code when it refused at once, otherwise 0.
    int loadFile(const std::string& path, std::uint64_t tag);
    // Stops and unloads, without waiting.
    void stop();
    // Pauses or plays, without waiting.
    void setPause(bool pause);

    // Readings straight from the core (values libmpv cached for its observers could still be
    // the previous clip's), each waiting at most kReadBound for the answer. A core that did not
    // answer in time is asked again only once it has answered: until then a reading gives the
    // last answer (or nothing) at once.
    static constexpr std::chrono::milliseconds kReadBound{250};
    std::optional<double> readDouble(const char* name);
    // Whether the loaded file plays a video track; true when libmpv did not answer in time, so
    // the picture on screen stays rather than going black.
    bool hasVideo();
    // What libmpv says of the clip now.
    ClipSample sample();
    static LoadOutcome::EndReason endReason(int reason);
    static std::string errorText(int error);
    // libmpv's texts for a file that played nothing, and for a reading with nothing open.
    static std::string nothingToPlayText();
    static std::string unavailableText();

    // One event of libmpv's queue, in the load's terms; None once the queue is empty.
    struct Event {
        enum Kind { None, LoadAnswered, StartedFile, FileLoaded, PlaybackRestarted, EndedFile, EndOfFileChanged, Other };
        Kind kind = None;
        std::uint64_t tag = 0;  // LoadAnswered: the tag of its loadFile
        std::int64_t entryId = -1;
        LoadOutcome::EndReason reason = LoadOutcome::EndReason::Stopped;
        int error = 0;
        std::string errorText;
    };
    Event nextEvent();

private:
    // Stops the callbacks and lets go of the receiver; after this returns none runs any more.
    void silence();
    static Event translate(const mpv_event& event);
    // One answer of libmpv to a reading.
    struct Answer {
        bool got = false;
        double number = 0;
        int flag = 0;
        std::string text;
    };
    struct Query {
        const char* name;
        int format;  // mpv_format
    };
    // Asks for these properties together and waits at most kReadBound for every answer; false
    // when they did not all come. Other events meanwhile wait in pending_ for nextEvent().
    bool query(const std::vector<Query>& queries, std::vector<Answer>& answers);

    // The GUI thread's end of libmpv's callbacks; deleted on the GUI thread by silence().
    MpvCallbackRelay* relay_ = nullptr;
    std::deque<Event> pending_;
    std::uint64_t querySerial_ = 0;
    bool answering_ = true;  // the last query was answered in time, or a late answer came since
    ClipSample lastSample_;

    struct HandleDeleter {
        void operator()(mpv_handle* handle) const;
    };
    struct RenderContextDeleter {
        MpvRenderApi* api;  // null for the software renderer; value-initialized when unset
        void operator()(mpv_render_context* context) const;
    };
    // Declared in this order so the render context is freed before the core.
    std::unique_ptr<mpv_handle, HandleDeleter> mpv_;
    std::unique_ptr<mpv_render_context, RenderContextDeleter> render_;
};
