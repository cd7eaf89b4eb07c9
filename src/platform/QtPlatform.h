// SPDX-License-Identifier: GPL-2.0-or-later
// The platform services on Qt, Linux, X11 and Wayland.
#pragma once

#include "platform/Platform.h"
#include "platform/ServiceNotifier.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

class IdleInhibitor;
class ShellOverview;
class LogindIdleInhibitor;
class ScreenClaim;
class OutputClaim;
class WaylandIdleInhibitor;
class ReloadSignal;
class WindowGoneWatch;
class QTimer;

class QtPlatform : public Platform {
public:
    // `sessionBus` is the session bus's address for the idle inhibitor (empty: none).
    explicit QtPlatform(std::string sessionBus = {});
    ~QtPlatform() override;

    // The window message boxes belong to (none: they stand alone).
    void setWindow(QWidget* window) { window_ = window; }

    std::string moduleFileName() const override;
    ScreenSize primaryScreenSize() const override;
    void setCursorPos(int x, int y) override;
    void showCursor(bool show) override;
    void keepDisplayAwake() override;
    void onPrimaryScreenChanged(std::function<void()> changed) override;
    void messageBox(const std::string& caption, const std::string& text) override;
    void exitProcess(int code) override;
    void notifyServiceReady() override;
    void notifyServiceAlive() override;
    void notifyServiceStatus(const std::string& text) override;
    void claimScreen(std::function<void()> replaced) override;
    bool windowCovered(const QWidget& window) const override;
    void onReloadRequested(std::function<void()> reload) override;
    void onWindowGone(std::function<void()> gone) override;

private:
    std::string sessionBus_;
    QPointer<QWidget> window_;
    bool cursorHidden_ = false;
    bool displayKeptAwake_ = false;
    std::unique_ptr<IdleInhibitor> idleInhibitor_;
    std::unique_ptr<LogindIdleInhibitor> logindInhibitor_;
    std::unique_ptr<ShellOverview> shellOverview_;
    QTimer* xscreensaverPoke_ = nullptr;  // owned by screenWatch_
    std::function<void()> screenChanged_;
    // Owns the connections to the screens and the timer, so none outlives this object.
    QObject screenWatch_;
    QMetaObject::Connection primaryGeometry_;
    ServiceNotifier serviceNotifier_;
    std::unique_ptr<ScreenClaim> screenClaim_;
    std::unique_ptr<OutputClaim> outputClaim_;
    std::unique_ptr<WaylandIdleInhibitor> waylandInhibitor_;
    std::unique_ptr<ReloadSignal> reloadSignal_;
    std::unique_ptr<WindowGoneWatch> windowGoneWatch_;
};
