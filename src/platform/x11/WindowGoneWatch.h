// SPDX-License-Identifier: GPL-2.0-or-later
// Notices when another X client destroys the show's window.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <functional>

// Reads the toolkit's own X events (the window selects its structure events, so the X server
// sends a DestroyNotify for it whoever destroys it). The toolkit itself takes no notice: it keeps
// the widget, the ticker and the decoder going for a window nobody can see or click. `gone` is
// called once, from the event loop, when the top-level window of `window` has been destroyed by
// someone other than this program. Does nothing without an X11 connection.
class WindowGoneWatch : public QAbstractNativeEventFilter {
public:
    WindowGoneWatch(QWidget* window, std::function<void()> gone);
    ~WindowGoneWatch() override;
    WindowGoneWatch(const WindowGoneWatch&) = delete;
    WindowGoneWatch& operator=(const WindowGoneWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> gone_;
    bool reported_ = false;
};
