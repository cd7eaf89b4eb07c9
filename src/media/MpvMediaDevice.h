// The media device on libmpv.
#pragma once

#include "media/ClipProgress.h"
#include "media/MediaDevice.h"
#include "media/MpvFrameSink.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct mpv_handle;
struct mpv_render_context;
struct mpv_event;

// Plays one clip at a time with libmpv; its frame sink shows the picture in a child widget of
// the display. Every method runs on the GUI thread; libmpv's own threads only post work to it.
class MpvMediaDevice : public QObject, public MediaDevice {
    Q_OBJECT
public:
    // openTimeout bounds how long open() waits for a file, so a dying disk cannot hang the show.
    explicit MpvMediaDevice(std::chrono::milliseconds openTimeout = std::chrono::seconds(10));
    ~MpvMediaDevice() override;

    void setDisplay(QWidget* display) override;
    void setFileName(const std::string& path) override;
    void setNextFileName(const std::string& path) override;
    void open() override;
    void cancelOpen() override;
    void setDisplayRect(const TRect& rect) override;
    void play() override;
    Progress progress() override;
    std::int32_t position() override;
    std::int32_t length() override;
    void close() override;

private:
    struct HandleDeleter {
        void operator()(mpv_handle* handle) const;
    };
    struct RenderContextDeleter {
        void operator()(mpv_render_context* context) const;
    };

    // Called on libmpv's threads: they only post work to the GUI thread and wake open().
    static void wakeupCallback(void* self);
    static void renderUpdateCallback(void* self);
    void wakeOpenWait();

    void ensureCore();
    static std::string libmpvTarget(const std::string& path);
    // loadfile PATH HOW; returns the playlist entry id (-1 if none), rc the result.
    std::int64_t loadFile(const std::string& path, const char* how, int& rc);
    // Resets the clip's state for a new load and pauses; frames stay off screen until it is ready.
    void beginLoadState();
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void destroyCore();
    // Hands the core to a thread of its own that frees it; the next open makes a new one.
    void retireCore();

    // A reading from libmpv's properties, straight from the core: cached values could still be
    // the previous clip's. Arms the end wake-up when the clip is held at its end of file.
    Progress readProgress();
    // The clip may have ended (its end of file, an error, the held picture's time is up): tells
    // the listener when a reading says it has, or waits for the moment it will.
    void checkEnd();
    std::optional<double> readDouble(const char* name);
    bool readFlag(const char* name);
    [[noreturn]] void failOpen(const std::string& reason);
    // Fails the open when fileName_ cannot be a clip, or when its check is not done by `deadline`;
    // false when the open was cancelled meanwhile.
    bool checkClip(std::chrono::steady_clock::time_point deadline);
    bool checking_ = false;
    bool checkCancelled_ = false;

    // Declared in this order so the render context is freed before the core.
    std::unique_ptr<mpv_handle, HandleDeleter> mpv_;
    std::unique_ptr<mpv_render_context, RenderContextDeleter> render_;

    const std::chrono::milliseconds openTimeout_;
    std::string fileName_;

    // What one load has seen of libmpv so far; a new load starts from a fresh one.
    struct Load {
        std::int64_t entryId = -1;  // our playlist entry, once known
        bool loading = false;       // open() (or an announced file) waits for it
        bool cancelled = false;
        bool started = false;     // libmpv started our entry
        bool loaded = false;      // its file is loaded
        bool restarted = false;   // playback (re)started: the first frame is on its way
        bool ended = false;       // the entry ended while loading: the open fails
        bool redirected = false;  // ... because the file is a playlist
        int error = 0;            // ... with this libmpv error
    };
    Load load_;
    bool open_ = false;
    // How far the open clip has got, from libmpv's readings.
    ClipProgress clip_;
    // libmpv said something that may mean the clip's end: check once the events are drained.
    bool endSeen_ = false;
    // Wakes the device when the last picture held after the end of file has lasted to the end.
    QTimer endTimer_;
    // How long one picture of the open clip lasts: its last one stays that long before the end.
    std::int64_t framePeriodMs_ = 0;

    // A file announced with setNextFileName while nothing was open: loading since then.
    bool prepared_ = false;
    std::string preparedName_;

    // Presentation: the frames of the clip and the widget they are shown in.
    MpvFrameSink frames_;

    // Coalesce the posts from libmpv's threads: at most one of each kind is on its way.
    std::atomic<bool> eventsPosted_{false};
    std::atomic<bool> renderPosted_{false};
    // open() waits here for either callback instead of running a nested event loop.
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    std::uint64_t wakeCount_ = 0;
};
