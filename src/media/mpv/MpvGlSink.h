// SPDX-License-Identifier: GPL-2.0-or-later
// Presentation of libmpv's frames with OpenGL: libmpv renders (and the GPU decodes, scales and
// converts) into a framebuffer object, which goes to a window inside the display.
#pragma once

#include "media/mpv/FrameSink.h"
#include "media/mpv/MpvCore.h"
#include "media/RenderChoice.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QWindow;

// The same frame timing and gate as the software sink (FrameSink's); only the drawing differs. Every frame is
// rendered into one of two framebuffer objects and the one on screen is copied into the window
// (scaled, should the window's size change before the next frame), so the previous clip's last
// picture holds while a clip loads, and an exposed window is drawn again without libmpv.
// When OpenGL fails (a call, the context) the sink says why through its failure listener, from
// the event loop, and draws nothing more.
class MpvGlSink final : public FrameSink, public MpvRenderApi {
public:
    // An OpenGL sink when this machine should and can have one; otherwise nothing, and `why`
    // says why not (empty when it is the choice, not a failure: no render node, a software
    // renderer without the GPU path forced).
    static std::unique_ptr<MpvGlSink> make(const LoadOutcome& load, RenderChoice::Request request, std::string& why);
    ~MpvGlSink() override;

    void setFailureListener(std::function<void(const std::string&)> listener) { failed_ = std::move(listener); }

    void setDisplay(QWidget* display) override;
    void setRect(const TRect& rect) override;
    void fitToDisplay() override;
    void showFirstFrame() override;
    void showBlack() override;
    QImage heldPicture() override;
    MpvRenderApi* renderApi() override { return this; }

    std::vector<std::pair<std::string, std::string>> coreOptions() const override;
    int createRender(mpv_handle* mpv, mpv_render_context** render) override;
    void freeRender(mpv_render_context* render) override;

private:
    void renderNow() override;
    explicit MpvGlSink(const LoadOutcome& load);
    // Makes the context current on the window, or before the window exists on the offscreen
    // surface; false (and the failure told) when it cannot.
    bool makeCurrent();
    QSize pixelSize() const;
    // Puts the picture shown (or black) into the window.
    void present();
    // The window was exposed or resized.
    void redraw();
    // OpenGL failed: tells the listener once, from the event loop.
    void fail(const std::string& why);

    QOpenGLContext context_;
    QOffscreenSurface offscreen_;
    QPointer<QWidget> container_;
    QWindow* window_ = nullptr;  // owned by the container
    // A framebuffer object drawing into a texture of its size.
    struct Target {
        unsigned fbo = 0;
        unsigned texture = 0;
        QSize size;
    };
    // Makes (or remakes at another size) a target; false when OpenGL cannot.
    bool ensureTarget(Target& target, const QSize& size);
    void dropTarget(Target& target);
    Target targets_[2];
    int rendered_ = -1;  // the framebuffer object with the latest frame
    int shown_ = -1;     // the one on screen; -1 for black
    bool broken_ = false;
    std::function<void(const std::string&)> failed_;
};
