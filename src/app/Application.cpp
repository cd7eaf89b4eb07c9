// SPDX-License-Identifier: GPL-2.0-or-later
// The application object: the toolkit set up for the show, and its message loop.
#include "app/Application.h"

#include "platform/session/SessionEnvironment.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <clocale>

Application::Application(int& argc, char** argv, const std::string& title)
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
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(QString::fromStdString(title));
}

Application::~Application() = default;

void Application::run(QWidget& window)
{
    window.show();
    QApplication::exec();
}
