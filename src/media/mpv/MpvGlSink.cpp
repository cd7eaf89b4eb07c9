// SPDX-License-Identifier: GPL-2.0-or-later
// Presentation of libmpv's frames with OpenGL.
#include "media/mpv/MpvGlSink.h"

#include "media/mpv/MpvNames.h"
#include "platform/wayland/WaylandNative.h"

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <QExposeEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QOpenGLExtraFunctions>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

// The names in /dev/dri, where the kernel puts the GPU's device nodes.
std::vector<std::string> devDriNames()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        names.push_back(entry.path().filename().string());
    return names;
}

// The window libmpv's pictures go to: input passes through to the display underneath (the
// double-click is the display's), and its exposure and size are told to the sink.
class GlWindow : public QWindow {
public:
    explicit GlWindow(std::function<void()> changed) : changed_(std::move(changed))
    {
        setSurfaceType(QSurface::OpenGLSurface);
        setFlags(flags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    }

protected:
    void exposeEvent(QExposeEvent*) override
    {
        if (isExposed()) changed_();
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (isExposed()) changed_();
    }

private:
    std::function<void()> changed_;
};

void* procAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

}  // namespace

MpvGlSink::MpvGlSink(const LoadOutcome& load) : FrameSink(load) {}

std::unique_ptr<MpvGlSink> MpvGlSink::make(const LoadOutcome& load, RenderChoice::Request request, std::string& why)
{
    why.clear();
    if (!RenderChoice::tryOpenGl(request, RenderChoice::hasRenderNode(devDriNames()))) return nullptr;
    std::unique_ptr<MpvGlSink> sink(new MpvGlSink(load));
    // Where no OpenGL can be had Qt says so in lines of its own; the caller's one line says it.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    sink->offscreen_.setFormat(sink->context_.format());
    sink->offscreen_.create();
    const bool made =
        sink->context_.create() && sink->offscreen_.isValid() && sink->context_.makeCurrent(&sink->offscreen_);
    qInstallMessageHandler(previous);
    if (!made) {
        why = "no OpenGL context could be made";
        return nullptr;
    }
    const auto* text = reinterpret_cast<const char*>(sink->context_.functions()->glGetString(GL_RENDERER));
    const std::string renderer = text ? text : "";
    // Copies between framebuffers (glBlitFramebuffer): OpenGL 3.0 and OpenGL ES 3.0 have them.
    const bool blit = sink->context_.format().version() >= qMakePair(3, 0) ||
                      sink->context_.hasExtension("GL_ARB_framebuffer_object");
    sink->context_.doneCurrent();
    if (!RenderChoice::useOpenGl(request, renderer)) return nullptr;  // a software renderer
    if (!blit) {
        why = "the OpenGL context (" + renderer + ") cannot copy between framebuffers";
        return nullptr;
    }
    return sink;
}

MpvGlSink::~MpvGlSink()
{
    // Framebuffer objects go with the context current; the window with its container.
    if (context_.isValid() && context_.makeCurrent(&offscreen_)) {
        dropTarget(targets_[0]);
        dropTarget(targets_[1]);
        context_.doneCurrent();
    }
    delete container_.data();
}

void MpvGlSink::setDisplay(QWidget* display)
{
    if (display_ == display && (container_ || !display)) return;
    delete container_.data();
    window_ = nullptr;
    display_ = display;
    if (!display) return;
    auto* window = new GlWindow([this] { redraw(); });
    window->setFormat(context_.format());
    container_ = QWidget::createWindowContainer(window, display);
    container_->setAttribute(Qt::WA_TransparentForMouseEvents);
    container_->setFocusPolicy(Qt::NoFocus);
    container_->setGeometry(display->rect());
    container_->show();
    window_ = window;
}

void MpvGlSink::setRect(const TRect& rect)
{
    rectSet_ = true;
    if (container_)
        container_->setGeometry(rect.Left, rect.Top, std::max(0, rect.Right - rect.Left),
                                std::max(0, rect.Bottom - rect.Top));
}

void MpvGlSink::fitToDisplay()
{
    if (container_ && !rectSet_ && display_) container_->setGeometry(display_->rect());
}

std::vector<std::pair<std::string, std::string>> MpvGlSink::coreOptions() const
{
    // VA-API's decoders (Intel, AMD; Mesa's drivers), whose frames reach OpenGL without copies; a
    // clip the decoder cannot take is decoded in software instead, each clip on its own. Only
    // VA-API is asked, not libmpv's whole safe list: the others (VDPAU, CUDA) hand frames to
    // OpenGL no other way here, and their libraries write a line to standard error (the journal)
    // at every clip where they are missing. libmpv's own list of formats for hardware decoders
    // leaves out MPEG-2 and WMV3 (VC-1 in .wmv files), which VA-API decodes on Intel's GPUs;
    // MPEG-4 part 2 stays out (no Intel decoder, and Mesa's is off by default for its faults).
    return {{mpvname::kHardwareDecoder, "vaapi"},
            {mpvname::kHardwareDecoderCodecs, "h264,vc1,wmv3,mpeg2video,hevc,vp8,vp9,av1"},
            {mpvname::kHardwareDecoderInterop, "vaapi"}};
}

int MpvGlSink::createRender(mpv_handle* mpv, mpv_render_context** render)
{
    if (!makeCurrent()) return MPV_ERROR_UNSUPPORTED;
    mpv_opengl_init_params gl{&procAddress, nullptr};
    std::vector<mpv_render_param> params = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
    };
    // The session's display lets the hardware decoder hand its frames to OpenGL without copies.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->display())
        params.push_back({MPV_RENDER_PARAM_X11_DISPLAY, x11->display()});
    if (wl_display* wayland = WaylandNative::display())
        params.push_back({MPV_RENDER_PARAM_WL_DISPLAY, wayland});
    params.push_back({MPV_RENDER_PARAM_INVALID, nullptr});
    return mpv_render_context_create(render, mpv, params.data());
}

void MpvGlSink::freeRender(mpv_render_context* render)
{
    // libmpv frees its OpenGL objects in the context; a context that is gone took them along.
    const bool current =
        context_.isValid() &&
        context_.makeCurrent(window_ && window_->handle() ? static_cast<QSurface*>(window_) : &offscreen_);
    mpv_render_context_free(render);
    if (current) context_.doneCurrent();
}

bool MpvGlSink::makeCurrent()
{
    if (broken_) return false;
    QSurface* surface = window_ && window_->handle() ? static_cast<QSurface*>(window_) : &offscreen_;
    if (context_.makeCurrent(surface)) return true;
    fail(context_.isValid() ? "the OpenGL context could not be made current" : "the OpenGL context was lost");
    return false;
}

QSize MpvGlSink::pixelSize() const
{
    if (!window_) return {};
    const qreal ratio = window_->devicePixelRatio();
    return QSize(qRound(window_->width() * ratio), qRound(window_->height() * ratio));
}

void MpvGlSink::renderNow()
{
    renderTimer_.stop();
    if (!render_ || broken_) return;
    const bool newFrame = takeNextFrameInfo();
    if (!makeCurrent()) return;
    const QSize size = pixelSize();
    int block = 0;
    if (size.isEmpty() || !gate_.worthRendering(newFrame)) {
        // Nothing worth showing, or nowhere to show it: still take the frame, so libmpv does
        // not wait for us; it counts as shown, and a resize to a real area draws it.
        int skip = 1;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
                                     {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_render(render_, params) >= 0) gate_.rendered(newFrame, false);
        return;
    }
    // Never into the framebuffer object on screen.
    const int target = shown_ == 0 ? 1 : 0;
    if (!ensureTarget(targets_[target], size)) return fail("no OpenGL framebuffer object could be made");
    mpv_opengl_fbo out{static_cast<int>(targets_[target].fbo), size.width(), size.height(), 0};
    // Framebuffers count rows from the bottom: flipped, the copy into the window is a plain one.
    int flip = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &out},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (const int rc = mpv_render_context_render(render_, params); rc < 0)
        return fail(std::string("libmpv could not render with OpenGL: ") + mpv_error_string(rc));
    rendered_ = target;
    gate_.rendered(newFrame, true);
    if (gate_.publishing()) {
        shown_ = rendered_;
        present();
    }
}

void MpvGlSink::showFirstFrame()
{
    if (rendered_ >= 0) shown_ = rendered_;
    present();
    gate_.showFirstFrame();
}

void MpvGlSink::showBlack()
{
    // Sound only: the screen is black while it plays, not the previous clip's picture.
    shown_ = -1;
    present();
}

void MpvGlSink::present()
{
    if (!window_ || !window_->isExposed() || !makeCurrent()) return;
    QOpenGLExtraFunctions* gl = context_.extraFunctions();
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    const QSize size = pixelSize();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, context_.defaultFramebufferObject());
    if (shown_ >= 0 && targets_[shown_].fbo) {
        const QSize from = targets_[shown_].size;
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_[shown_].fbo);
        gl->glBlitFramebuffer(0, 0, from.width(), from.height(), 0, 0, size.width(), size.height(), GL_COLOR_BUFFER_BIT,
                              GL_LINEAR);
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, context_.defaultFramebufferObject());
    } else {
        gl->glViewport(0, 0, size.width(), size.height());
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR)
        return fail("OpenGL failed with error " + std::to_string(error) + " while showing a frame");
    context_.swapBuffers(window_);
}

void MpvGlSink::redraw()
{
    // A paused or finished clip sends no new frame, so draw the current one at the new size.
    const QSize drawn = shown_ >= 0 ? targets_[shown_].size : QSize();
    if (render_ && gate_.mayDraw(false) && pixelSize() != drawn)
        renderNow();
    else
        present();
}

QImage MpvGlSink::heldPicture()
{
    // Also after a failure: the context may still be good for a read.
    if (shown_ < 0 || !targets_[shown_].fbo || !context_.isValid() || !context_.makeCurrent(&offscreen_)) return {};
    const QSize size = targets_[shown_].size;
    QImage picture(size, QImage::Format_RGBA8888);
    QOpenGLExtraFunctions* gl = context_.extraFunctions();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, targets_[shown_].fbo);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, picture.bits());
    const bool read = gl->glGetError() == GL_NO_ERROR;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, context_.defaultFramebufferObject());
    context_.doneCurrent();
    // Rows come bottom first.
    return read ? picture.mirrored().convertToFormat(QImage::Format_RGB32) : QImage();
}

bool MpvGlSink::ensureTarget(Target& target, const QSize& size)
{
    if (target.fbo && target.size == size) return true;
    dropTarget(target);
    QOpenGLExtraFunctions* gl = context_.extraFunctions();
    gl->glGenTextures(1, &target.texture);
    gl->glBindTexture(GL_TEXTURE_2D, target.texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glGenFramebuffers(1, &target.fbo);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    const bool complete = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, context_.defaultFramebufferObject());
    target.size = size;
    if (!complete) dropTarget(target);
    return complete;
}

void MpvGlSink::dropTarget(Target& target)
{
    QOpenGLExtraFunctions* gl = context_.extraFunctions();
    if (target.fbo) gl->glDeleteFramebuffers(1, &target.fbo);
    if (target.texture) gl->glDeleteTextures(1, &target.texture);
    target = Target{};
}

void MpvGlSink::fail(const std::string& why)
{
    if (std::exchange(broken_, true)) return;
    renderTimer_.stop();
    QMetaObject::invokeMethod(
        this,
        [this, why] {
            if (failed_) failed_(why);
        },
        Qt::QueuedConnection);
}
