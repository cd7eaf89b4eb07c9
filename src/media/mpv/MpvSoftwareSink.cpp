// SPDX-License-Identifier: GPL-2.0-or-later
// Presentation of libmpv's frames by its software renderer.
#include "media/mpv/MpvSoftwareSink.h"

#include "media/mpv/MpvVideoWidget.h"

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

MpvSoftwareSink::MpvSoftwareSink(const LoadOutcome& load) : FrameSink(load) {}

MpvSoftwareSink::~MpvSoftwareSink()
{
    // The widget is ours; when the display died first, it died with it.
    delete widget_.data();
}

void MpvSoftwareSink::setDisplay(QWidget* display)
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
        if (render_ && gate_.mayDraw(false)) renderNow();
    });
    widget_->show();
}

void MpvSoftwareSink::setRect(const TRect& rect)
{
    rectSet_ = true;
    if (widget_)
        widget_->setGeometry(rect.Left, rect.Top, std::max(0, rect.Right - rect.Left),
                             std::max(0, rect.Bottom - rect.Top));
}

void MpvSoftwareSink::fitToDisplay()
{
    if (widget_ && !rectSet_ && display_) widget_->setGeometry(display_->rect());
}

void MpvSoftwareSink::showFirstFrame()
{
    publishBackBuffer();
    gate_.showFirstFrame();
}

void MpvSoftwareSink::showBlack()
{
    // Sound only: the screen is black while it plays, not the previous clip's picture.
    if (widget_) widget_->showBlack();
}

void MpvSoftwareSink::holdPicture(const QImage& picture)
{
    if (widget_ && !picture.isNull()) widget_->showFrame(picture);
}

void MpvSoftwareSink::renderNow()
{
    renderTimer_.stop();
    if (!render_) return;
    const bool newFrame = takeNextFrameInfo();

    // A frame of the open clip goes straight into the backing store when it can take it.
    if (gate_.mayShowDirect(newFrame) && widget_ && widget_->showDirect()) {
        gate_.rendered(newFrame, true);
        return;
    }

    const QSize size = widget_ ? widget_->pixelSize() : QSize();
    int block = 0;
    // While a clip loads only its first frame is of use: redraws of the previous picture would
    // go to the back buffer and never be shown, at a few milliseconds each.
    if (size.isEmpty() || !gate_.worthRendering(newFrame) || !ensureBackBuffer(size)) {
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
        if (mpv_render_context_render(render_, params) >= 0) gate_.rendered(newFrame, false);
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
    gate_.rendered(newFrame, true);
    if (gate_.publishing()) publishBackBuffer();
}

bool MpvSoftwareSink::renderInto(unsigned char* pixels, const QSize& size, std::size_t stride, bool wanted)
{
    if (!render_ || !gate_.mayDraw(wanted)) return false;
    int surfaceSize[2] = {size.width(), size.height()};
    int block = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, surfaceSize},          {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(kPixelFormat)},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},            {MPV_RENDER_PARAM_SW_POINTER, pixels},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block}, {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    return mpv_render_context_render(render_, params) >= 0;
}

bool MpvSoftwareSink::ensureBackBuffer(const QSize& size)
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

void MpvSoftwareSink::publishBackBuffer()
{
    if (!widget_ || buffers_[back_].image.isNull()) return;
    widget_->showFrame(buffers_[back_].image);
}
