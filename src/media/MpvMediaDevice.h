// The media device on libmpv.
#pragma once

#include "media/MediaDevice.h"
#include "media/MpvFrameSink.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

    struct Progress {
        std::int32_t position = 0;
        std::int32_t length = 0;
    };
    Progress progress();
    bool readDouble(const char* name, double& value);
    bool readFlag(const char* name);
    [[noreturn]] void failOpen(const std::string& reason);

    // Declared in this order so the render context is freed before the core.
    std::unique_ptr<mpv_handle, HandleDeleter> mpv_;
    std::unique_ptr<mpv_render_context, RenderContextDeleter> render_;

    const std::chrono::milliseconds openTimeout_;
    std::string fileName_;

    // The clip: loading, open, or ended underneath us (an error while playing).
    std::int64_t entryId_ = -1;
    bool loading_ = false;
    bool cancelled_ = false;
    bool started_ = false;
    bool loaded_ = false;
    bool restarted_ = false;
    bool loadEnded_ = false;
    bool loadRedirected_ = false;
    int loadError_ = 0;
    bool open_ = false;
    bool ended_ = false;
    std::int32_t endValue_ = 0;
    Progress lastProgress_;
    // The reading position() returned, until length() has taken its length from it.
    Progress polled_;
    bool positionRead_ = false;
    // The last position read while the clip was running (or where play() started it), and when.
    bool running_ = false;
    std::int32_t runningPosition_ = 0;
    std::chrono::steady_clock::time_point runningAt_;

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
