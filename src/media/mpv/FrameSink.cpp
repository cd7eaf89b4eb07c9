// SPDX-License-Identifier: GPL-2.0-or-later
// Where libmpv's frames go to the screen: the frame timing every sink shares.
#include "media/mpv/FrameSink.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <cstdint>

FrameSink::FrameSink(const LoadOutcome& load) : gate_(load)
{
    renderTimer_.setSingleShot(true);
    renderTimer_.setTimerType(Qt::PreciseTimer);
    connect(&renderTimer_, &QTimer::timeout, this, [this] { renderNow(); });
}

void FrameSink::attach(mpv_handle* mpv, mpv_render_context* render)
{
    mpv_ = mpv;
    render_ = render;
}

void FrameSink::detach()
{
    renderTimer_.stop();
    mpv_ = nullptr;
    render_ = nullptr;
}

void FrameSink::beginLoad()
{
    gate_.beginLoad();
    fitToDisplay();
}

PictureState FrameSink::pictureState() const
{
    PictureState state;
    if (renderTimer_.isActive()) state.dueIn = renderTimer_.remainingTime();
    if (lastFrameAt_ != std::chrono::steady_clock::time_point{})
        state.shownAt = std::chrono::duration_cast<std::chrono::milliseconds>(lastFrameAt_.time_since_epoch()).count();
    return state;
}

void FrameSink::flushHeldFrame()
{
    // A frame held back for its display time would leave libmpv waiting on us: draw it now.
    if (renderTimer_.isActive()) renderNow();
}

void FrameSink::serviceRender(bool mayDelay)
{
    if (!render_) return;
    if (!(mpv_render_context_update(render_) & MPV_RENDER_UPDATE_FRAME)) return;
    if (renderTimer_.isActive()) return;
    if (mayDelay) {
        // Show the frame at its time rather than blocking the GUI thread inside the render
        // call until then, which is what libmpv does by default.
        mpv_render_frame_info info{};
        mpv_render_param query{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info};
        if (mpv_render_context_get_info(render_, query) >= 0 && (info.flags & MPV_RENDER_FRAME_INFO_PRESENT) &&
            info.target_time > 0) {
            const std::int64_t waitUs = info.target_time - mpv_get_time_us(mpv_);
            if (waitUs > 1000) {
                renderTimer_.start(static_cast<int>(waitUs / 1000));
                return;
            }
        }
    }
    renderNow();
}

bool FrameSink::takeNextFrameInfo()
{
    mpv_render_frame_info info{};
    mpv_render_param query{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info};
    const bool newFrame = mpv_render_context_get_info(render_, query) >= 0 &&
                          (info.flags & MPV_RENDER_FRAME_INFO_PRESENT) && !(info.flags & MPV_RENDER_FRAME_INFO_REDRAW);
    if (gate_.countsAsShown(newFrame)) lastFrameAt_ = std::chrono::steady_clock::now();
    return newFrame;
}
