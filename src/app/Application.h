// SPDX-License-Identifier: GPL-2.0-or-later
// The application object: title, main window, message loop and the default error report.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QApplication;
class QWidget;

class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Caption of every message box the program shows.
    static void setTitle(const std::string& title);
    static const std::string& title();

    // The first window registered becomes the main window; error reports are parented to it.
    static void setMainWindow(QWidget* window);
    static QWidget* mainWindow();

    // Shows the main window and dispatches events until it closes.
    void run();

    // Calls a handler. An exception escaping it ends the handler and becomes the default
    // error report; nothing unwinds into the event loop.
    static void guarded(const std::function<void()>& handler) noexcept;

    // Where error reports go. The default shows them in a modal box once the running
    // handler has returned; tests install their own sink.
    using ErrorSink = std::function<void(const std::string& text)>;
    static void setErrorSink(ErrorSink sink);
    static void reportError(const std::string& text);

private:
    std::unique_ptr<QApplication> app_;
};
