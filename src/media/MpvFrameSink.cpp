// Presentation of libmpv's frames: software rendering into the window's backing store, or into
// buffers that feed the widget.
#include "media/MpvFrameSink.h"

#include "media/MpvVideoWidget.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Byte order of QImage::Format_RGB32 (0xffRRGGBB in a 32-bit word) as libmpv names it.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr const char* kPixelFormat = "bgr0";
#else
constexpr const char* kPixelFormat = "0rgb";
#endif

}  // namespace

MpvFrameSink::MpvFrameSink()
{
    renderTimer_.setSingleShot(true);
    renderTimer_.setTimerType(Qt::PreciseTimer);
    connect(&renderTimer_, &QTimer::timeout, this, [this] { renderNow(); });
}

MpvFrameSink::~MpvFrameSink()
{
    // The widget is ours; when the display died first, it died with it.
    delete widget_.data();
}

void MpvFrameSink::setDisplay(QWidget* display)
{
    if (display_ == display && (widget_ || !display)) return;
    delete widget_.data();
    display_ = display;
    if (!display) return;
    widget_ = new MpvVideoWidget(display);
    widget_->setGeometry(display->rect());
    widget_->setRenderer([this](unsigned char* pixels, const QSize& size, std::size_t stride, bool wanted) {
        return renderInto(pixels, size, stride, wanted);
    });
    connect(widget_, &MpvVideoWidget::resized, this, [this] {
        // A paused or finished clip sends no new frame, so draw the current one at the new size.
        if (render_ && publishing_ && !loading_) renderNow();
    });
    widget_->show();
}

void MpvFrameSink::setRect(const TRect& rect)
{
    rectSet_ = true;
    if (widget_)
        widget_->setGeometry(rect.Left, rect.Top, std::max(0, rect.Right - rect.Left),
                             std::max(0, rect.Bottom - rect.Top));
}

void MpvFrameSink::attach(mpv_handle* mpv, mpv_render_context* render)
{
    mpv_ = mpv;
    render_ = render;
}

void MpvFrameSink::detach()
{
    renderTimer_.stop();
    mpv_ = nullptr;
    render_ = nullptr;
}

void MpvFrameSink::beginLoad()
{
    loading_ = true;
    loaded_ = false;
    // Until the new clip's first frame is there, frames go to the back buffer only, so the
    // previous clip's last picture stays on screen instead of black.
    publishing_ = false;
    newFrameRendered_ = false;
    awaitingFirstFrame_ = false;
    fitToDisplay();
}

void MpvFrameSink::fitToDisplay()
{
    if (widget_ && !rectSet_ && display_) widget_->setGeometry(display_->rect());
}

void MpvFrameSink::markLoaded()
{
    if (loading_) loaded_ = true;
}

void MpvFrameSink::endLoad()
{
    loading_ = false;
}

void MpvFrameSink::showFirstFrame()
{
    publishBackBuffer();
    publishing_ = true;
}

void MpvFrameSink::showBlack()
{
    // Sound only: the screen is black while it plays, not the previous clip's picture.
    if (widget_) widget_->showBlack();
}

void MpvFrameSink::awaitFirstFrame()
{
    // The first frame is late (a loaded machine): keep the last picture until it comes.
    awaitingFirstFrame_ = true;
}

void MpvFrameSink::flushHeldFrame()
{
    // A frame held back for its display time would leave libmpv waiting on us: draw it now.
    if (renderTimer_.isActive()) renderNow();
}

void MpvFrameSink::serviceRender(bool mayDelay)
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

void MpvFrameSink::renderNow()
{
    renderTimer_.stop();
    if (!render_) return;

    mpv_render_frame_info info{};
    mpv_render_param query{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &info};
    const bool newFrame = mpv_render_context_get_info(render_, query) >= 0 &&
                          (info.flags & MPV_RENDER_FRAME_INFO_PRESENT) && !(info.flags & MPV_RENDER_FRAME_INFO_REDRAW);
    if (newFrame && !loading_) lastFrameAt_ = std::chrono::steady_clock::now();

    // A frame of the open clip goes straight into the backing store when it can take it.
    if (!loading_ && (publishing_ || (awaitingFirstFrame_ && newFrame)) && widget_ && widget_->showDirect()) {
        if (awaitingFirstFrame_ && newFrame) {
            awaitingFirstFrame_ = false;
            publishing_ = true;
        }
        return;
    }

    const QSize size = widget_ ? widget_->pixelSize() : QSize();
    int block = 0;
    // While a clip loads only its first frame is of use: redraws of the previous picture would
    // go to the back buffer and never be shown, at a few milliseconds each.
    if (size.isEmpty() || (loading_ && !newFrame) || !ensureBackBuffer(size)) {
        // Nowhere to show it, or nothing worth showing; still take the frame, so libmpv does
        // not wait for us.
        int skip = 1;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
            {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        // No area to show the frame in: it counts as shown, so open() does not wait for it;
        // a resize to a real area draws it.
        if (mpv_render_context_render(render_, params) >= 0 && loading_ && loaded_ && newFrame)
            newFrameRendered_ = true;
        return;
    }

    FrameBuffer& target = buffers_[back_];
    int surfaceSize[2] = {size.width(), size.height()};
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, surfaceSize},          {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(kPixelFormat)},
        {MPV_RENDER_PARAM_SW_STRIDE, &target.stride},     {MPV_RENDER_PARAM_SW_POINTER, target.pixels},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block}, {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(render_, params) < 0) return;
    if (loading_ && loaded_ && newFrame) newFrameRendered_ = true;
    if (awaitingFirstFrame_ && newFrame) {
        // A late first frame: redraws before it would show black instead of the last picture.
        awaitingFirstFrame_ = false;
        publishing_ = true;
    }
    if (publishing_) publishBackBuffer();
}

bool MpvFrameSink::renderInto(unsigned char* pixels, const QSize& size, std::size_t stride, bool wanted)
{
    // While a clip loads the current frame may be the previous clip's or none; after a stop
    // there is none: the widget keeps what it shows.
    if (!render_ || loading_ || !(publishing_ || (wanted && awaitingFirstFrame_))) return false;
    int surfaceSize[2] = {size.width(), size.height()};
    int block = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, surfaceSize},          {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(kPixelFormat)},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},            {MPV_RENDER_PARAM_SW_POINTER, pixels},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block}, {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    return mpv_render_context_render(render_, params) >= 0;
}

bool MpvFrameSink::ensureBackBuffer(const QSize& size)
{
    // The widget holds at most one buffer; write only into one it does not hold.
    if (!buffers_[back_].image.isNull() && !buffers_[back_].image.isDetached()) back_ ^= 1;
    FrameBuffer& buffer = buffers_[back_];
    if (buffer.pixels && buffer.image.size() == size) return true;
    buffer = FrameBuffer{};
    // libmpv asks for 64-byte aligned rows and start; anything less makes it copy the frame.
    const std::size_t stride = (static_cast<std::size_t>(size.width()) * 4 + 63) & ~std::size_t(63);
    const std::size_t bytes = stride * static_cast<std::size_t>(size.height());
    auto* pixels = static_cast<unsigned char*>(std::aligned_alloc(64, bytes));
    if (!pixels) return false;
    std::memset(pixels, 0, bytes);
    // The image owns the block, so a copy the widget still holds stays valid on its own.
    buffer.image = QImage(
        pixels, size.width(), size.height(), static_cast<qsizetype>(stride), QImage::Format_RGB32,
        [](void* block) { std::free(block); }, pixels);
    buffer.pixels = pixels;
    buffer.stride = stride;
    return true;
}

void MpvFrameSink::publishBackBuffer()
{
    if (!widget_ || buffers_[back_].image.isNull()) return;
    widget_->showFrame(buffers_[back_].image);
}
