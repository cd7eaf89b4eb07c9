// SPDX-License-Identifier: GPL-2.0-or-later
// Where an open's time goes: drives libmpv the way the media device does (software rendering,
// paused loadfile, wait for playback-restart and the first frame) and prints, for each open, the
// time of every event and of libmpv's own log lines from the loadfile on.
//
// Usage: open_profile [--prefetch] [--log] [--OPTION=VALUE]... CLIP...   (opens the clips in turn, twice around)
#include <mpv/client.h>
#include <mpv/render.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// These three carry the wake-ups from libmpv's threads to main. The flag is read and written under
// the mutex, and it stays set until main clears it, so a wake-up that comes while main is busy is
// not lost.
std::mutex wakeMutex;
std::condition_variable wakeCondition;
bool woken = false;

// Serves as both the client's wake-up callback and the render context's update callback. It only
// sets the flag, because libmpv forbids calling its API from inside these callbacks; main does the
// work.
void wake(void*)
{
    std::lock_guard lock(wakeMutex);
    woken = true;
    wakeCondition.notify_one();
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    bool prefetch = false;
    bool log = false;
    std::vector<std::string> clips;
    std::vector<std::pair<std::string, std::string>> extra;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--prefetch") == 0)
            prefetch = true;
        else if (std::strcmp(argv[i], "--log") == 0)
            log = true;
        else if (std::strncmp(argv[i], "--", 2) == 0 && std::strchr(argv[i], '='))
            extra.emplace_back(std::string(argv[i] + 2, std::strchr(argv[i], '=')), std::strchr(argv[i], '=') + 1);
        else
            clips.emplace_back(argv[i]);
    }
    if (clips.empty()) {
        std::fprintf(stderr, "usage: open_profile [--prefetch] [--log] CLIP...\n");
        return 2;
    }

    const auto created = Clock::now();
    mpv_handle* mpv = mpv_create();
    // With prefetch, keep-open is "always", so a clip that reaches its end stays on its last frame
    // and does not move on to the appended one by itself. The move then comes from playlist-next,
    // where the clock runs.
    const char* options[][2] = {
        {"vo", "libmpv"},
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"osc", "no"},
        {"input-default-bindings", "no"},
        {"terminal", "no"},
        {"idle", "yes"},
        {"keep-open", prefetch ? "always" : "yes"},
        {"keepaspect", "no"},
        {"access-references", "no"},
        {"audio-fallback-to-null", "yes"},
        {"prefetch-playlist", prefetch ? "yes" : "no"},
    };
    for (const auto& option : options) mpv_set_option_string(mpv, option[0], option[1]);
    // Set after the built-in options, so a value from the command line replaces the one above, and
    // before mpv_initialize, since some options have no effect later. A refused option is reported
    // and the run goes on.
    for (const auto& [name, value] : extra)
        if (mpv_set_option_string(mpv, name.c_str(), value.c_str()) < 0)
            std::fprintf(stderr, "bad option %s=%s\n", name.c_str(), value.c_str());
    mpv_initialize(mpv);
    const double coreMs = msSince(created);
    // Software rendering: libmpv draws into memory that the caller hands over with each render
    // call.
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context* render = nullptr;
    mpv_render_context_create(&render, mpv, params);
    std::printf("core: mpv_create + options + initialize %.1f ms, render context %.1f ms\n", coreMs, msSince(created));
    mpv_set_wakeup_callback(mpv, wake, nullptr);
    mpv_render_context_set_update_callback(render, wake, nullptr);
    // Log lines arrive as events in the same queue as the others, so they print in order with
    // them. OPEN_PROFILE_LOG sets the level, "v" without it.
    if (log) mpv_request_log_messages(mpv, std::getenv("OPEN_PROFILE_LOG") ? std::getenv("OPEN_PROFILE_LOG") : "v");

    int size[2] = {1280, 720};
    // Four bytes per pixel in bgr0 make 5,120 bytes a row, a multiple of 64, as libmpv advises for
    // speed. The whole buffer is then a multiple of the alignment too, as aligned_alloc requires.
    std::size_t stride = 1280 * 4;
    void* pixels = std::aligned_alloc(64, stride * 720);
    // Zero makes the render call return at once and not wait for the frame's display time, which
    // would otherwise count in the times printed.
    int block = 0;

    // Twice around and once more: three clips give seven opens, in the order 0, 1, 2, 0, 1, 2, 0.
    // The extra open shows the first clip again after the last one.
    const int opens = static_cast<int>(clips.size()) * 2 + 1;
    for (int n = 0; n < opens; ++n) {
        const std::string& clip = clips[static_cast<std::size_t>(n) % clips.size()];
        const std::string& next = clips[static_cast<std::size_t>(n + 1) % clips.size()];
        int pause = 1;
        // Paused before the clock starts, so the clip is loaded and its first frame shown without
        // playback running on. The flag format takes an int, not a bool.
        mpv_set_property(mpv, "pause", MPV_FORMAT_FLAG, &pause);
        const auto start = Clock::now();
        // From the second open on, the clip is already in the playlist, appended at the end of the
        // round before, and moving to it can use what was prefetched. The first open has no such
        // entry and loads the file directly.
        if (prefetch && n > 0) {
            const char* cmd[] = {"playlist-next", "force", nullptr};
            mpv_command(mpv, cmd);
        } else {
            const char* cmd[] = {"loadfile", clip.c_str(), "replace", nullptr};
            mpv_command(mpv, cmd);
        }
        std::printf("open %d %s\n", n, clip.c_str());
        bool restarted = false;
        bool framed = false;
        bool loaded = false;
        // Both are needed, as they can come in either order: the playback-restart event through
        // the event queue, and the frame through the render context.
        while (!(restarted && framed)) {
            {
                std::unique_lock lock(wakeMutex);
                // The bound lets the loop reach its time limit even when no wake-up comes.
                wakeCondition.wait_for(lock, std::chrono::milliseconds(50), [] { return woken; });
                // Cleared before the queue and the render context are looked at: a wake-up during
                // that work sets it again, and the next wait returns at once. Clearing it
                // afterwards could drop that wake-up.
                woken = false;
            }
            // Empties the queue, because one wake-up can stand for several events. A zero timeout
            // returns MPV_EVENT_NONE when nothing is left, and an event's data holds only until
            // the next call.
            for (;;) {
                mpv_event* event = mpv_wait_event(mpv, 0);
                if (event->event_id == MPV_EVENT_NONE) break;
                if (event->event_id == MPV_EVENT_LOG_MESSAGE) {
                    const auto* message = static_cast<mpv_event_log_message*>(event->data);
                    std::printf("  %7.1f   [%s] %s", msSince(start), message->prefix, message->text);
                    continue;
                }
                std::printf("  %7.1f %s\n", msSince(start), mpv_event_name(event->event_id));
                if (event->event_id == MPV_EVENT_PLAYBACK_RESTART) restarted = true;
                if (event->event_id == MPV_EVENT_FILE_LOADED) loaded = true;
            }
            if (mpv_render_context_update(render) & MPV_RENDER_UPDATE_FRAME) {
                mpv_render_frame_info info{};
                mpv_render_param query{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info};
                // Asked before the render call, since it describes the frame that call is about to
                // draw.
                mpv_render_context_get_info(render, query);
                const auto before = Clock::now();
                mpv_render_param renderParams[] = {
                    {MPV_RENDER_PARAM_SW_SIZE, size},
                    {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
                    {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                    {MPV_RENDER_PARAM_SW_POINTER, pixels},
                    {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                    {MPV_RENDER_PARAM_INVALID, nullptr},
                };
                // Redraws are rendered too, because libmpv expects a render call after each
                // announced frame and may hold up playback without it.
                mpv_render_context_render(render, renderParams);
                const bool fresh =
                    (info.flags & MPV_RENDER_FRAME_INFO_PRESENT) && !(info.flags & MPV_RENDER_FRAME_INFO_REDRAW);
                std::printf("  %7.1f render (%s) took %.1f ms\n", msSince(start), fresh ? "new frame" : "redraw",
                            std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                // A frame counts only once the file is loaded, so a late frame of the clip before
                // does not end the measurement.
                if (fresh && loaded) framed = true;
            }
            // After five seconds the open is given up. Its time is still printed, and the run goes
            // on with the next clip.
            if (msSince(start) > 5000) {
                std::printf("  timed out\n");
                break;
            }
        }
        std::printf("  open %d took %.1f ms\n", n, msSince(start));
        if (prefetch) {
            // The same clip that the next round computes as its own, which is what keeps
            // playlist-next and the printed name in step.
            const char* cmd[] = {"loadfile", next.c_str(), "append", nullptr};
            mpv_command(mpv, cmd);
        }
        // Play a little, as the show would, so a prefetch has time to happen.
        pause = 0;
        mpv_set_property(mpv, "pause", MPV_FORMAT_FLAG, &pause);
        const auto playUntil =
            Clock::now() + std::chrono::milliseconds(std::getenv("OPEN_PROFILE_PLAY_MS") ? std::atoi(std::getenv("OPEN_PROFILE_PLAY_MS")) : 600);
        while (Clock::now() < playUntil) {
            {
                std::unique_lock lock(wakeMutex);
                wakeCondition.wait_for(lock, std::chrono::milliseconds(10), [] { return woken; });
                woken = false;
            }
            // Events of the playing stretch are taken out unprinted, so they do not show up in the
            // next open's list.
            while (mpv_wait_event(mpv, 0)->event_id != MPV_EVENT_NONE) {
            }
            if (mpv_render_context_update(render) & MPV_RENDER_UPDATE_FRAME) {
                mpv_render_param renderParams[] = {
                    {MPV_RENDER_PARAM_SW_SIZE, size},
                    {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
                    {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                    {MPV_RENDER_PARAM_SW_POINTER, pixels},
                    {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                    {MPV_RENDER_PARAM_INVALID, nullptr},
                };
                mpv_render_context_render(render, renderParams);
            }
        }
    }
    // The render context has to go before the core it belongs to, and the pixels after both.
    mpv_render_context_free(render);
    mpv_terminate_destroy(mpv);
    std::free(pixels);
    return 0;
}
