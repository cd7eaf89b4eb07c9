// SPDX-License-Identifier: GPL-2.0-or-later
// The application object: title, main window, message loop and the default error report.
#include "app/Application.h"

#include "app/ErrorReport.h"
#include "platform/session/SessionEnvironment.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>
#include <clocale>
#include <exception>

namespace {

std::string& titleStorage()
{
    static std::string title;
    return title;
}

QPointer<QWidget>& mainWindowStorage()
{
    static QPointer<QWidget> window;
    return window;
}

Application::ErrorSink& sinkStorage()
{
    static Application::ErrorSink sink;
    return sink;
}

}  // namespace

Application::Application(int& argc, char** argv)
{
    // The session bus is hidden from Qt on purpose (see SessionEnvironment), so the desktop
    // themes' settings listener (Plasma's, LXQt's) finds none and would warn at every start;
    // what the player prints is read as failures in the session's journal.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.theme.dbus.warning=false"));
    {
        const SessionEnvironment session;
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // libmpv parses numbers with the C library; QApplication has set the user's locale.
    std::setlocale(LC_NUMERIC, "C");
}

Application::~Application() = default;

void Application::setTitle(const std::string& title)
{
    titleStorage() = title;
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(QString::fromStdString(title));
}

const std::string& Application::title()
{
    return titleStorage();
}

void Application::setMainWindow(QWidget* window)
{
    if (!mainWindowStorage()) mainWindowStorage() = window;
}

QWidget* Application::mainWindow()
{
    return mainWindowStorage();
}

void Application::run()
{
    if (QWidget* window = mainWindow()) {
        window->show();
        QApplication::exec();
    }
}

void Application::guarded(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& e) {
        reportError(e.what());
    } catch (...) {
        reportError("unknown error");
    }
}

void Application::setErrorSink(ErrorSink sink)
{
    sinkStorage() = std::move(sink);
}

void Application::reportError(const std::string& text)
{
    try {
        if (sinkStorage())
            sinkStorage()(text);
        else
            ErrorReport::post(text, title(), mainWindow());
    } catch (...) {
        // Reporting must never throw into the event loop.
    }
}
