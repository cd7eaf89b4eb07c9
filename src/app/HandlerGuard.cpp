// SPDX-License-Identifier: GPL-2.0-or-later
// Handlers called so that nothing they throw unwinds into the event loop.
#include "app/HandlerGuard.h"

#include <exception>

void HandlerGuard::run(const std::function<void()>& handler) const noexcept
{
    try {
        try {
            handler();
        } catch (const std::exception& e) {
            sink_->report(e.what());
        } catch (...) {
            sink_->report("unknown error");
        }
    } catch (...) {
        // Reporting must never throw into the event loop.
    }
}
