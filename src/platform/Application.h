// The application object: title, main window, message loop and the default error report.
#pragma once
#include <functional>
#include <string>
class Application {
public:
    static const std::string& title();
    static void guarded(const std::function<void()>& handler) noexcept;
};
