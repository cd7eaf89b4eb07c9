// SPDX-License-Identifier: GPL-2.0-or-later
// The application object: the toolkit set up for the show, and its message loop.
#pragma once

#include <memory>
#include <string>

class QApplication;
class QWidget;

class Application {
public:
    // `title` names the program to the desktop (its application name).
    Application(int& argc, char** argv, const std::string& title);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Shows the window and dispatches events until it closes.
    void run(QWidget& window);

private:
    std::unique_ptr<QApplication> app_;
};
