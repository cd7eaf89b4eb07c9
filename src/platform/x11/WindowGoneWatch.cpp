// SPDX-License-Identifier: GPL-2.0-or-later
// Notices when another X client destroys the show's window.
#include "platform/x11/WindowGoneWatch.h"

#include <QCoreApplication>
#include <QTimer>

#include <xcb/xcb.h>

WindowGoneWatch::WindowGoneWatch(QWidget* window, std::function<void()> gone)
    : window_(window), gone_(std::move(gone))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowGoneWatch::~WindowGoneWatch()
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool WindowGoneWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (reported_ || eventType != "xcb_generic_event_t" || !window_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
    // internalWinId() is 0 until the window exists and again once this program has destroyed
    // it itself, so the program's own teardown never counts.
    const WId own = window_->internalWinId();
    if (own == 0 || destroyed->window != static_cast<xcb_window_t>(own)) return false;
    reported_ = true;
    // Out of the toolkit's event handling, which is still busy with this event.
    QTimer::singleShot(0, QCoreApplication::instance(), [gone = gone_] { gone(); });
    return false;
}
