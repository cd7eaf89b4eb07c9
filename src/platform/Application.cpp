/*
 * Shares one title string and stops exceptions leaving handlers.
 */
#include "platform/Application.h"
const std::string& Application::title() { static std::string t; return t; }
// An empty handler throws std::bad_function_call, also swallowed here.
void Application::guarded(const std::function<void()>& handler) noexcept { try { handler(); } catch (...) {} }
