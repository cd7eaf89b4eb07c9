// SPDX-License-Identifier: GPL-2.0-or-later
// libmpv's core and its software render context, set up to play nothing but the file it is
// given. Owns both; the render context goes before the core.
#pragma once

#include "media/ClipProgress.h"
#include "media/LoadOutcome.h"

#include "media/WakeCounter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct mpv_handle;
struct mpv_render_context;
class QObject;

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
    // Creates and initializes the core; throws MediaError with libmpv's text on failure.
    // When libmpv has events, or a frame, its threads wake `wake` and post one call of
    // `events` or `frame` to the receiver's thread (at most one of each kind on its way).
    // The render context is libmpv's software renderer, or `api`'s.
    MpvCore(QObject* receiver, WakeCounter& wake, std::function<void()> events, std::function<void()> frame,
            MpvRenderApi* api = nullptr);
    // No callback runs once this returns.
    ~MpvCore();
    // Lets go of a core without waiting for libmpv: no callback runs once this returns, and the
    // core is freed on a thread of its own once libmpv is done with what it is stuck on (the read
    // of a hung disk). A render context of an MpvRenderApi is freed here, on the GUI thread, as its
    // graphics context must be current for that.
    static void retire(std::unique_ptr<MpvCore> core);
    MpvCore(const MpvCore&) = delete;
    MpvCore& operator=(const MpvCore&) = delete;

    mpv_handle* handle() const { return mpv_.get(); }
    mpv_render_context* render() const { return render_.get(); }

    // Replaces what plays with this file; its playlist entry id (-1 if none), rc the result.
    std::int64_t loadFile(const std::string& path, int& rc);
    // Stops and unloads; `wait` for libmpv to have done it.
    void stop(bool wait);
    void setPause(bool pause);
    std::optional<double> readDouble(const char* name) const;
    bool readFlag(const char* name) const;
    // Whether the loaded file plays a video track.
    bool hasVideo() const;
    // What libmpv says of the clip now, straight from the core: cached values could still be
    // the previous clip's.
    ClipSample sample() const;
    static LoadOutcome::EndReason endReason(int reason);
    static std::string errorText(int error);
    // libmpv's texts for a file that played nothing, and for a reading with nothing open.
    static std::string nothingToPlayText();
    static std::string unavailableText();

    // One event of libmpv's queue, in the load's terms; None once the queue is empty.
    struct Event {
        enum Kind { None, StartedFile, FileLoaded, PlaybackRestarted, EndedFile, EndOfFileChanged, Other } kind = None;
        std::int64_t entryId = -1;
        LoadOutcome::EndReason reason = LoadOutcome::EndReason::Stopped;
        int error = 0;
        std::string errorText;
    };
    Event nextEvent();

private:
    // Stops the callbacks; after this returns none runs any more.
    void silence();
    // libmpv's threads: no mpv call here, only wake and post.
    static void wakeupCallback(void* self);
    static void updateCallback(void* self);
    QObject* receiver_;
    WakeCounter& wake_;
    std::function<void()> events_;
    std::function<void()> frame_;
    std::atomic<bool> eventsPosted_{false};
    std::atomic<bool> framePosted_{false};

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
